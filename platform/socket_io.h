// Blocking stream sockets: our stand-in for the operating system's socket
// service. Sends never raise a signal on a closed peer. A connection that
// may carry TLS is read and written through its Transport (transport.h).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include <sys/socket.h>

namespace vx {

constexpr int kNoSocket = -1;

// Owns one socket descriptor and closes it once.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ != kNoSocket; }
    int Release() {
        int fd = fd_;
        fd_ = kNoSocket;
        return fd;
    }
    // 0, or the error number of a failed close.
    int Close();

private:
    int fd_ = kNoSocket;
};

using Deadline = std::chrono::steady_clock::time_point;

// A TCP socket bound to the port text on the numeric address (every
// address, IPv6 and IPv4, when empty), not yet listening and not blocking
// (accept once a wait says a connection is there); -1 with errno set
// (EINVAL for a text that names no port) when there is none.
int BindStream(const std::string& address, const char* port);

// Sends every byte; false when the connection failed on the way.
bool SendAll(int fd, std::span<const uint8_t> bytes);
// Sends the parts one after the other in one system call where the socket
// takes them all (a gathered write), so that a response is never split
// into sends that wait for the peer's acknowledgement.
bool SendAll(int fd, std::initializer_list<std::span<const uint8_t>> parts);
// Small writes go out at once, without waiting to be joined (TCP_NODELAY);
// nothing happens on sockets that are not TCP.
void SendWithoutDelay(int fd);
// Sends on the socket give up after this long without progress (0: never).
void SetSendTimeout(int fd, int milliseconds);
// Receives on the socket give up after this long without data (0: never).
void SetReceiveTimeout(int fd, int milliseconds);
// Shuts down the sending side; 0, or the error number.
int ShutdownSending(int fd);
// Shuts down both directions, which also wakes a blocked accept.
void ShutdownBoth(int fd);
// The peer's address as "host:port" ("[host]:port" for IPv6); empty when
// the socket has none (a socket pair, say).
std::string PeerAddressText(int fd);
// The same of an address as accept() gives it (empty for another family).
std::string AddressText(const sockaddr_storage& address);
// The peer's address as 16 bytes of IPv6 (IPv4 as ::ffff:a.b.c.d); nothing
// when the socket has none.
std::optional<std::array<uint8_t, 16>> PeerAddressBytes(int fd);

}  // namespace vx
