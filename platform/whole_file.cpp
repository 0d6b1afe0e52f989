#include "whole_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_handle.h"
#include "folder_files.h"

namespace vx {
namespace {

bool Fail(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return false;
}

// A new file beside `name` under a name no other has, made as open() makes
// one, so that its mode carries the umask.
FileHandle CreateTemporary(int folder, const std::string& name, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        FileHandle file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (file.valid() || errno != EEXIST) return file;
    }
    return FileHandle(-1);
}

// Writes every byte; a write that takes nothing is a full disk.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes = bytes.subspan(size_t(n));
    }
    return true;
}

}  // namespace

bool WriteFileWhole(int folder, const std::string& name, std::initializer_list<std::span<const uint8_t>> parts,
                    std::string& error, Existing existing, Durable durable, FileHandle* locked) {
    struct stat old {};
    const bool exists = existing == Existing::Replace && PresentIn(folder, name);
    if (exists) {
        // Opening the old file for writing (it is not truncated) asks exactly
        // whether it may be written, and refuses a link or a non-file.
        FileHandle current = OpenFileIn(folder, name, O_WRONLY, error);
        if (!current.valid()) {
            error = errno == EACCES || errno == EPERM || errno == EROFS ? name + " may not be written: " + error : error;
            return false;
        }
        if (::fstat(current.get(), &old) != 0) return Fail(error, name);
    }
    std::string temporary;
    FileHandle file = CreateTemporary(folder, name, temporary);
    if (!file.valid()) return Fail(error, "cannot create a file beside " + name);
    const auto abandon = [&](const std::string& what) {
        const bool result = Fail(error, what);
        const int reason = errno;  // for the caller, whatever the clean-up meets
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = reason;
        return result;
    };
    for (const std::span<const uint8_t> part : parts)
        if (!WriteAll(file.get(), part)) return abandon("cannot write " + temporary);
    // Only root may give a file away; anyone else keeps its own.
    struct stat owner = old;  // a new file takes its folder's owner
    if (::geteuid() == 0 && (exists || ::fstat(folder, &owner) == 0))
        (void)::fchown(file.get(), owner.st_uid, owner.st_gid);
    const unsigned flags = existing == Existing::Keep ? RENAME_NOREPLACE : 0;
    const bool flush = durable == Durable::Yes;
    if ((exists && ::fchmod(file.get(), old.st_mode & 07777) != 0) || (flush && ::fsync(file.get()) != 0) ||
        (locked && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) ||
        ::renameat2(folder, temporary.c_str(), folder, name.c_str(), flags) != 0)
        return abandon("cannot replace " + name);
    const auto handOver = [&] {
        if (locked) *locked = std::move(file);
        return true;
    };
    if (!flush) return handOver();
    // The new name itself is made durable with the folder; a file whose
    // name may not survive a power loss is not kept.
    if (::fsync(folder) != 0) {
        const bool result = Fail(error, "cannot flush the folder of " + name);
        const int reason = errno;
        if (existing == Existing::Keep) ::unlinkat(folder, name.c_str(), 0);
        errno = reason;
        return result;
    }
    return handOver();
}

}  // namespace vx
