/*
 * Binds TCP sockets, sends whole buffers over connected ones and gives the peer's address as text
 * or as bytes. The functions that take a descriptor leave it open, so its owner stays responsible
 * for closing it. BindStream holds its new descriptor in a Socket until binding succeeds, then
 * releases it to the caller. The timeouts set here reach the two SendAll functions through the
 * kernel: a send that gives up comes back as an error and ends their loops.
 */
#include "socket_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <unistd.h>


namespace vx {
namespace {

// Splits into whole seconds and the rest in microseconds, so 1500 becomes {1, 500000}; tv_usec
// must stay below one million.
timeval Interval(int milliseconds) { return {milliseconds / 1000, (milliseconds % 1000) * 1000}; }

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        // The pointer is still null when BindStream leaves before its lookup, and freeaddrinfo is
        // not made to take null.
        if (first) ::freeaddrinfo(first);
    }
};

}  // namespace

int Socket::Close() {
    if (fd_ == kNoSocket) return 0;
    const int result = ::close(fd_) == 0 ? 0 : errno;
    // Forgotten even when close failed: Linux has already freed the number, and a second close
    // could hit a descriptor opened since.
    fd_ = kNoSocket;
    return result;
}


bool SendAll(int fd, std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A signal arrived before any byte was taken, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Earlier rounds may have sent part of the bytes, so after false the caller cannot tell
        // where the stream stopped.
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool SendAll(int fd, std::initializer_list<std::span<const uint8_t>> parts) {
    iovec vectors[8];
    size_t count = 0;
    for (auto part : parts) {
        if (part.empty()) continue;
        // A ninth non-empty part is refused here, before anything has gone out.
        if (count == std::size(vectors)) return false;
        // iovec has no const form; sendmsg only reads through the pointer.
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
        // With parts of 100 and 50 bytes and 120 sent, the loop above passes the first and leaves
        // n at 20, so the second goes on from byte 20 with 30 left.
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

void SetReceiveTimeout(int fd, int milliseconds) {
    const timeval t = Interval(milliseconds);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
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
    // INET6_ADDRSTRLEN counts the terminating zero and is long enough for IPv4 text too.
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
            // The mapped form keeps the IPv4 address in its last four bytes, hence the offset of
            // 12; the text comes out as it would from an IPv4 socket.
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
        // Ten zero bytes, two of 0xFF, then the address: a peer gets the same 16 bytes whether it
        // came over an IPv4 or a dual-stack socket.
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

int BindStream(const std::string& address, const char* port) {
    AddressList addresses;
    addrinfo hints{};
    // AI_NUMERICHOST makes a host name fail at once instead of waiting for a name lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // Every address: IPv6 and IPv4 on one socket, or IPv4 alone where the host has no IPv6.
    const char* host = address.empty() ? "::" : address.c_str();
    // The port stays in network byte order, as it is only compared with zero. It may be called
    // only after getaddrinfo succeeded, since it reads the first entry.
    const auto portOf = [](const addrinfo* a) {
        return a->ai_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_port
                                        : reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_port;
    };
    // An empty or zero port would bind a port chosen by the system, where no peer can find the service.
    if (!port || !*port || ::getaddrinfo(host, port, &hints, &addresses.first) != 0 || portOf(addresses.first) == 0) {
        // getaddrinfo reports through its own return codes, so errno is set here for the caller.
        errno = EINVAL;
        return kNoSocket;
    }
    const addrinfo* a = addresses.first;
    // Accepts only after a wait says a connection is there, so the socket need not block.
    Socket fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    // The second call passes a non-empty address, so this cannot recurse again.
    if (!fd.valid() && address.empty() && errno == EAFNOSUPPORT) return BindStream("0.0.0.0", port);
    if (!fd.valid()) return kNoSocket;
    // Lets pause-then-start rebind while old connections linger.
    const int yes = 1, no = 0;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Must come before bind. It is set explicitly because the system's default may limit the
    // socket to IPv6.
    if (a->ai_family == AF_INET6 && address.empty()) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
        // Closing could overwrite the errno of bind, which the caller is to see.
        const int error = errno;
        fd.Close();
        errno = error;
        return kNoSocket;
    }
    return fd.Release();
}


}  // namespace vx
