#include "socket_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vx {

int Socket::Close() {
    if (fd_ == kNoSocket) return 0;
    const int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = kNoSocket;
    return result;
}

long ReceiveSome(int fd, uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n >= 0) return long(n);
        if (errno != EINTR) return -1;
    }
}

long SocketReader::ReceiveFromSocket(uint8_t* data, size_t size) {
    if (ended_ <= 0) return ended_;
    if (idleMilliseconds_ > 0 || deadline_) {
        int wait = idleMilliseconds_ > 0 ? idleMilliseconds_ : -1;
        if (deadline_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            const int untilDeadline = int(std::max<int64_t>(0, left.count()));
            wait = wait < 0 ? untilDeadline : std::min(wait, untilDeadline);
        }
        if (!WaitReadable(fd_, wait)) {
            timedOut_ = true;
            return ended_ = -1;
        }
    }
    const long n = ReceiveSome(fd_, data, size);
    if (n <= 0) ended_ = n;
    return n;
}

long SocketReader::Receive(uint8_t* data, size_t size) {
    if (begin_ == end_) {
        if (size >= capacity_) return ReceiveFromSocket(data, size);
        const long n = ReceiveFromSocket(buffer_.get(), capacity_);
        if (n <= 0) return n;
        begin_ = 0;
        end_ = size_t(n);
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_.get() + begin_, n);
    begin_ += n;
    return long(n);
}

bool SendAll(int fd, std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool WaitReadable(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

void SetSendTimeout(int fd, int milliseconds) {
    timeval t{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

int ShutdownSending(int fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : errno; }

void ShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace vx
