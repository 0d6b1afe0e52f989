#include "whole_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_handle.h"

namespace vx {
namespace {

bool Fail(std::string& error, const std::string& what) {
    error = what + ": " + std::strerror(errno);
    return false;
}

// A new file beside `path` under a name no other has, made as open() makes
// one, so that its mode carries the umask.
FileHandle CreateTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        FileHandle file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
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

bool WriteFileWhole(const std::string& path, std::initializer_list<std::span<const uint8_t>> parts, std::string& error) {
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && ::access(path.c_str(), W_OK) != 0) return Fail(error, path + " may not be written");
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    std::string temporary;
    FileHandle file = CreateTemporary(path, temporary);
    if (!file.valid()) return Fail(error, "cannot create a file in " + folder);
    for (const std::span<const uint8_t> part : parts) {
        if (!WriteAll(file.get(), part)) {
            const bool result = Fail(error, "cannot write " + temporary);
            ::unlink(temporary.c_str());
            return result;
        }
    }
    // Only root may give a file away; anyone else keeps its own.
    struct stat owner = old;  // a new file takes its folder's owner
    if (::geteuid() == 0 && (exists || ::stat(folder.c_str(), &owner) == 0))
        (void)::fchown(file.get(), owner.st_uid, owner.st_gid);
    if ((exists && ::fchmod(file.get(), old.st_mode & 07777) != 0) || ::fsync(file.get()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        const bool result = Fail(error, "cannot replace " + path);
        ::unlink(temporary.c_str());
        return result;
    }
    // The new name itself is made durable with the folder.
    FileHandle directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) ::fsync(directory.get());
    return true;
}

void GiveToFolderOwner(const std::string& path) {
    if (::geteuid() != 0) return;
    const std::filesystem::path target(path);
    struct stat file {}, folder {};
    if (::stat(path.c_str(), &file) == 0 && ::stat(target.parent_path().c_str(), &folder) == 0 &&
        file.st_uid == 0 && folder.st_uid != 0)
        (void)::chown(path.c_str(), folder.st_uid, folder.st_gid);
}

}  // namespace vx
