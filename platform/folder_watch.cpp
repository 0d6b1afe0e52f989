/*
 * Turns a folder's inotify events into names that appeared or went. The constructor opens the
 * event source and an eventfd beside it, Wait sleeps on both, and Wake makes the eventfd readable
 * from another thread.
 */
#include "folder_watch.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

namespace vx {

FolderWatch::FolderWatch(const std::filesystem::path& folder)
    : watch_(::inotify_init1(IN_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    // The last two flags make the watch fail on anything but a real folder, a symbolic link
    // included.
    constexpr uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
    if (watch_.valid() && ::inotify_add_watch(watch_.get(), folder.c_str(), kEntries) < 0) watch_ = FileHandle(-1);
}

std::vector<FolderChange> FolderWatch::Wait() {
    std::vector<FolderChange> changes;
    pollfd fds[2] = {{watch_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (changes.empty()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return changes;
        }
        // Checked before the events, so a wake wins over changes that arrived with it. The eventfd
        // is not read back, so a Wake that comes before Wait still ends it.
        if (fds[1].revents) return {};
        if (!(fds[0].revents & POLLIN)) return changes;
        alignas(inotify_event) char buffer[16 * 1024];
        const ssize_t n = ::read(watch_.get(), buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return changes;
        }
        // Each event is a fixed header and event.len bytes of NUL-padded name.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const size_t nameAt = size_t(at) + sizeof event;
            if (event.len > 0 && nameAt + event.len <= size_t(n))
                changes.push_back({std::string(buffer + nameAt, strnlen(buffer + nameAt, event.len)),
                                   (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0});
            at = ssize_t(nameAt + event.len);
        }
    }
    return changes;
}

void FolderWatch::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

}  // namespace vx
