/*
 * Replaces a file's content in one step: the bytes go to a temporary file beside the target, which
 * is given its owner and mode, synced and then renamed over it, so a reader finds either the old
 * content or the new. A failure up to the rename removes the temporary file and leaves the target
 * as it was. A separate function lets a process running as root hand a file to its folder's owner.
 */
#include "whole_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_handle.h"

namespace velmora {
namespace {

// Reads errno, so it has to run before any clean-up call that may change it, such as unlink.
bool Fail(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool WriteFileWhole(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    // A rename needs rights on the folder only; without this check a write-protected file would be
    // replaced all the same.
    if (exists && ::access(path.c_str(), W_OK) != 0) return Fail(error, path + " may not be written");
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // mkostemp fills in the X's in place, so it needs a writable, null-terminated buffer. Keeping
    // the target's folder keeps the rename within one file system.
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back(0);
    FileHandle file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0) return Fail(error, "cannot create a file in " + folder);
    const std::string temporary(name.data());
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, and Fail would report a stale one.
            if (n == 0) errno = ENOSPC;
            const bool result = Fail(error, "cannot write " + temporary);
            ::unlink(temporary.c_str());
            return result;
        }
        written += size_t(n);
    }
    const mode_t mode = exists ? old.st_mode & 07777 : 0644;
    // Only root may give a file away; anyone else keeps its own.
    struct stat owner = old;  // a new file takes its folder's owner
    // The owner comes before the mode, because changing the owner can clear the set-user-ID and
    // set-group-ID bits.
    if (::geteuid() == 0 && (exists || ::stat(folder.c_str(), &owner) == 0))
        (void)::fchown(file.get(), owner.st_uid, owner.st_gid);
    // The data is synced before the rename, so that after a crash the name does not lead to
    // incomplete content.
    if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const bool result = Fail(error, "cannot replace " + path);
        ::unlink(temporary.c_str());
        return result;
    }
    // The new name itself is made durable with the folder.
    FileHandle directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return true;
}

// Acts only when root owns the file and another user owns the folder; a failed stat leaves
// everything unchanged.
void GiveToFolderOwner(const std::string& path) {
    if (::geteuid() != 0) return;
    const std::filesystem::path target(path);
    struct stat file {}, folder {};
    if (::stat(path.c_str(), &file) == 0 && ::stat(target.parent_path().c_str(), &folder) == 0 &&
        file.st_uid == 0 && folder.st_uid != 0)
        (void)::chown(path.c_str(), folder.st_uid, folder.st_gid);
}

}  // namespace velmora
