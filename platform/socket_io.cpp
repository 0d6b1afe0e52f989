#include "socket_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tls_sessions.h"
#include "tls_socket.h"

namespace vx {
namespace {

timeval Interval(int milliseconds) { return {milliseconds / 1000, (milliseconds % 1000) * 1000}; }

// One receive of at most size bytes from a socket without TLS.
long ReceivePlain(int fd, uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n >= 0) return long(n);
        if (errno != EINTR) return -1;
    }
}

// True when something can be read (or the peer closed) within the wait (-1: no limit).
bool PollReadable(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

}  // namespace

int Socket::Close() {
    if (fd_ == kNoSocket) return 0;
    EndTls(fd_);
    const int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = kNoSocket;
    return result;
}


SocketReader::SocketReader(int fd, size_t capacity)
    : fd_(fd), tls_(fd != kNoSocket && UsesTls(fd)), buffer_(capacity ? new uint8_t[capacity] : nullptr), capacity_(capacity) {}

void SocketReader::SetTimeouts(int idleMilliseconds, std::optional<Deadline> deadline) {
    idleMilliseconds_ = idleMilliseconds;
    deadline_ = deadline;
    const timeval t = Interval(idleMilliseconds);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

void SocketReader::BeginTransfer(uint64_t bytes, const Floor& floor) {
    transfer_ = Transfer{floor, bytes, 0, std::chrono::steady_clock::now() + floor.grace};
    transfer_->needed = transfer_->Share();
}

void SocketReader::CountTransfer(uint64_t bytes) {
    if (!transfer_) return;
    Transfer& t = *transfer_;
    t.left -= std::min(t.left, bytes);
    t.needed -= std::min(t.needed, bytes);
    if (t.needed == 0) {  // this window's share came: the next window starts now
        t.needed = t.Share();
        t.windowEnd = std::chrono::steady_clock::now() + t.floor.window;
    }
}

long SocketReader::ReceiveFromSocket(uint8_t* data, size_t size) {
    if (ended_ <= 0) return ended_;
    // A TLS socket does not block: every receive waits here, and a record
    // that comes in pieces is waited for under the same limits.
    long n;
    for (;;) {
        // The window of a transfer that still owes bytes is a limit like the deadline.
        const std::optional<Deadline> window =
            transfer_ && transfer_->needed > 0 ? std::optional(transfer_->windowEnd) : std::nullopt;
        if (deadline_ || window || tls_) {
            int wait = idleMilliseconds_ > 0 ? idleMilliseconds_ : -1;
            for (const std::optional<Deadline>& limit : {deadline_, window}) {
                if (!limit) continue;
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - std::chrono::steady_clock::now());
                const int untilLimit = int(std::clamp<int64_t>(left.count(), 0, 1 << 30));
                wait = wait < 0 ? untilLimit : std::min(wait, untilLimit);
            }
            if (!(tls_ && tls_sessions::Pending(fd_)) && !PollReadable(fd_, wait)) {
                timedOut_ = true;
                return ended_ = -1;
            }
        }
        if (!tls_) {
            n = ReceivePlain(fd_, data, size);
            break;
        }
        errno = EBADF;  // what a session already ended gives
        n = tls_sessions::Receive(fd_, data, size).value_or(-1);
        if (!(n < 0 && errno == EAGAIN)) break;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut_ = true;  // the idle limit passed
    if (n > 0) CountTransfer(uint64_t(n));
    if (n > 0 && quickAck_) {
        const int yes = 1;
        quickAck_ = ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes) == 0;
    }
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
    if (const auto sent = tls_sessions::Send(fd, bytes)) return *sent;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool SendAll(int fd, std::initializer_list<std::span<const uint8_t>> parts) {
    if (UsesTls(fd)) {
        for (auto part : parts)
            if (!part.empty() && !tls_sessions::Send(fd, part).value_or(false)) return false;
        return true;
    }
    iovec vectors[8];
    size_t count = 0;
    for (auto part : parts) {
        if (part.empty()) continue;
        if (count == std::size(vectors)) return false;
        vectors[count++] = {const_cast<uint8_t*>(part.data()), part.size()};
    }
    iovec* next = vectors;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // Steps over what went out; a part sent in half goes on from its middle.
        while (count > 0 && size_t(n) >= next->iov_len) {
            n -= ssize_t(next->iov_len);
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + n;
            next->iov_len -= size_t(n);
        }
    }
    return true;
}

void SendWithoutDelay(int fd) {
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

void SetSendTimeout(int fd, int milliseconds) {
    const timeval t = Interval(milliseconds);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

int ShutdownSending(int fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : errno; }

void ShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

std::string PeerAddressText(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return AddressText(address);
}

std::string AddressText(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {  // an IPv4 peer of a dual-stack socket
            ::inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, host, sizeof host);
            return std::string(host) + ":" + std::to_string(ntohs(v6.sin6_port));
        }
        ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    return {};
}

}  // namespace vx

namespace vx {

std::optional<std::array<uint8_t, 16>> PeerAddressBytes(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    if (address.ss_family == AF_INET) {
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
        return bytes;
    }
    if (address.ss_family == AF_INET6) {
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
        return bytes;
    }
    return std::nullopt;
}

}  // namespace vx
