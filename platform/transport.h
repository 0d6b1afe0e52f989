// The byte stream of one connection, plain or DICOM TLS: it owns the socket
// and, once a handshake is done, the TLS session, so that whoever holds the
// connection reads and writes it the same way. Sends take the connection's
// send lock for the whole of what they send, so that two threads (the one
// answering the peer, another telling it of an event) never interleave
// their messages; receives belong to one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "socket_io.h"

namespace vx {

class TlsServer;
using TlsServerPtr = std::shared_ptr<const TlsServer>;
class TlsSession;
struct EndSession {
    void operator()(TlsSession* session) const;
};

class Transport {
public:
    // Takes the socket over; it is closed with the transport.
    explicit Transport(int fd = kNoSocket) : socket_(fd) {}
    ~Transport() { Close(); }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    int fd() const { return socket_.get(); }
    bool tls() const { return tls_ != nullptr; }
    // The subject of the certificate the TLS peer showed (empty without one).
    std::string PeerSubject() const;

    // The server side of the handshake, finished by `deadline`; from then on
    // every receive and send goes through the session. False with the
    // reason in `error` (the peer's alert, a missing client certificate,
    // the time running out).
    bool AcceptTls(const TlsServerPtr& server, Deadline deadline, std::string& error);
    // Ends the TLS session (a close_notify when it can be sent); the socket
    // stays open and plain.
    void EndTls();

    // One receive of at most `size` bytes: the count, 0 when the peer has
    // closed, -1 on an error (errno EAGAIN when a TLS record has not come
    // whole yet: its socket does not block).
    long ReceiveSome(uint8_t* data, size_t size);
    // Bytes already decrypted and waiting to be read.
    bool Pending();

    // Sends every byte of the parts, in one system call where a plain socket
    // takes them (a gathered write); false when the connection failed on the way.
    bool Send(std::initializer_list<std::span<const uint8_t>> parts);
    bool Send(std::span<const uint8_t> bytes) { return Send({bytes}); }

    // Ends any session and closes the socket: 0, or the error number of the close.
    int Close();

private:
    Socket socket_;
    std::unique_ptr<TlsSession, EndSession> tls_;
    std::mutex sendLock_;
};

// Receives from a transport through a read-ahead buffer of `capacity` bytes
// (none for 0), so that many small reads cost one system call; reads as
// large as the buffer go straight to the caller. A receive gives the byte
// count, 0 when the peer has closed and -1 on an error. Once the connection
// has ended (closed, failed or timed out) every later receive gives the
// same result at once.
class SocketReader {
public:
    // The buffer is not cleared: memory an idle connection never reads into stays untouched.
    explicit SocketReader(Transport* transport = nullptr, size_t capacity = 0);
    int fd() const { return transport_ ? transport_->fd() : kNoSocket; }
    Transport* transport() const { return transport_; }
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

    Transport* transport_;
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

}  // namespace vx
