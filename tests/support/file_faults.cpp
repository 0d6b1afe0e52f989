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

// Never destroyed: print workers may still flush while the program exits.
struct Record {
    std::mutex lock;
    std::vector<std::string> flushed;
    std::function<void(const std::string&)> look;
};
Record& Flushes() {
    static Record* const record = new Record;
    return *record;
}
std::atomic<bool> failFolders{false};

}  // namespace

std::vector<std::string> TakeFlushedPaths() {
    Record& r = Flushes();
    std::lock_guard guard(r.lock);
    return std::exchange(r.flushed, {});
}

void FailFolderFlushes(bool fail) { failFolders = fail; }

void OnFolderFlush(std::function<void(const std::string& folder)> look) {
    Record& r = Flushes();
    std::lock_guard guard(r.lock);
    r.look = std::move(look);
}

}  // namespace test

namespace {

// A flush of `fd` as either call makes it: recorded, and a folder's failed when asked.
int Flush(int fd, long call) {
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    std::function<void(const std::string&)> look;
    {
        test::Record& r = test::Flushes();
        std::lock_guard guard(r.lock);
        if (r.flushed.size() > 10000) r.flushed.clear();  // only the latest are ever looked at
        r.flushed.emplace_back(path, size_t(n > 0 ? n : 0));
        if (folder) look = r.look;
    }
    if (look) look(std::string(path, size_t(n > 0 ? n : 0)));
    if (folder && test::failFolders) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(call, fd));
}

}  // namespace

// Stand in front of the C library's flushes for the code linked into this
// program (SQLite flushes its journal with fdatasync).
extern "C" __attribute__((visibility("default"))) int fsync(int fd) { return Flush(fd, SYS_fsync); }
extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) { return Flush(fd, SYS_fdatasync); }
