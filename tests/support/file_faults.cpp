#include "file_faults.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test {
namespace {

std::mutex lock;
std::vector<std::string> flushed;
std::atomic<bool> failFolders{false};

}  // namespace

std::vector<std::string> TakeFlushedPaths() {
    std::lock_guard guard(lock);
    return std::exchange(flushed, {});
}

void FailFolderFlushes(bool fail) { failFolders = fail; }

}  // namespace test

// Stands in front of the C library's fsync for the code linked into this program.
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    {
        std::lock_guard guard(test::lock);
        test::flushed.emplace_back(path, size_t(n > 0 ? n : 0));
    }
    if (folder && test::failFolders) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}
