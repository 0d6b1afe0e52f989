// Blocking stream sockets: our stand-in for the operating system's socket
// service. Receives return the byte count, 0 when the peer has closed and -1
// on an error; sends never raise a signal on a closed peer.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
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

// Receives from a socket through a read-ahead buffer of `capacity` bytes
// (none for 0), so that many small reads cost one system call; reads as
// large as the buffer go straight to the caller. A receive gives the byte
// count, 0 when the peer has closed and -1 on an error. A socket that
// carries a TLS session when the reader is made is read through it.
// Once the connection has ended (closed, failed or timed out) every later
// receive gives the same result at once.
class SocketReader {
public:
    // The buffer is not cleared: memory an idle connection never reads into stays untouched.
    explicit SocketReader(int fd = kNoSocket, size_t capacity = 0);
    int fd() const { return fd_; }
    long Receive(uint8_t* data, size_t size);

    // A receive waits at most `idleMilliseconds` for data (0: no limit) and
    // never past `deadline`; a receive that runs out of time fails. The
    // idle limit is the socket's own receive timeout, so that receives
    // without a deadline cost no extra system call.
    void SetTimeouts(int idleMilliseconds, std::optional<Deadline> deadline = std::nullopt);
    bool timedOut() const { return timedOut_; }
    // A transfer of `bytes` must come at `bytesPerSecond` at least, judged on
    // the bytes seen: within the grace at first, then within every window,
    // as many bytes as the rate gives the window must come (or the rest of
    // the transfer), else the receive fails as timed out. A peer that stalls
    // halfway is cut a window after its last progress, not after the time
    // the whole transfer would have been given.
    struct Floor {
        uint64_t bytesPerSecond;
        std::chrono::milliseconds grace, window;
    };
    void BeginTransfer(uint64_t bytes, const Floor& floor);
    void EndTransfer() { transfer_.reset(); }
    // Every segment that arrives is acknowledged at once (TCP_QUICKACK,
    // which the kernel clears, so it is set again after each receive): a
    // peer that writes a message in two sends with Nagle on would otherwise
    // wait for our delayed acknowledgement before its second send goes.
    // Nothing happens on sockets that are not TCP.
    void AcknowledgeAtOnce() { quickAck_ = true; }

private:
    long ReceiveFromSocket(uint8_t* data, size_t size);
    // Counts the bytes of a transfer: a window that got its share gives way to the next.
    void CountTransfer(uint64_t bytes);

    struct Transfer {
        Floor floor;
        uint64_t left;    // bytes of the transfer not yet received
        uint64_t needed;  // bytes the current window must bring
        Deadline windowEnd;
        // What a window must bring: its time at the rate, or the rest of the transfer.
        uint64_t Share() const { return std::min(left, floor.bytesPerSecond * uint64_t(floor.window.count()) / 1000); }
    };

    int fd_;
    bool tls_;  // a session begins (its handshake) before any reader of its socket
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_;
    size_t begin_ = 0, end_ = 0;
    int idleMilliseconds_ = 0;
    std::optional<Deadline> deadline_;
    std::optional<Transfer> transfer_;
    bool timedOut_ = false;
    bool quickAck_ = false;
    long ended_ = 1;  // 1 while open; then the result that ended it (0 or -1)
};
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
