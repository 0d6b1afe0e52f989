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

long SocketReader::Receive(uint8_t* data, size_t size) {
    if (begin_ == end_) {
        if (size >= capacity_) return ReceiveSome(fd_, data, size);
        const long n = ReceiveSome(fd_, buffer_.get(), capacity_);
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

int ShutdownSending(int fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : errno; }

void ShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace vx
