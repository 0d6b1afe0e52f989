#include "transport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "tls_session.h"

namespace vx {
namespace {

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

std::string Transport::PeerSubject() const { return tls_ ? TlsSubject(*tls_) : std::string(); }

bool Transport::AcceptTls(const TlsServerPtr& server, Deadline deadline, std::string& error) {
    tls_ = HandshakeTls(fd(), server, deadline, error);
    return tls_ != nullptr;
}

void Transport::EndTls() {
    std::lock_guard guard(sendLock_);  // a send under way finishes its message first
    tls_.reset();
}

long Transport::ReceiveSome(uint8_t* data, size_t size) {
    if (!tls_) return ReceivePlain(fd(), data, size);
    return TlsReceive(*tls_, data, size);
}

bool Transport::Pending() { return tls_ && TlsPending(*tls_); }

bool Transport::Send(std::initializer_list<std::span<const uint8_t>> parts) {
    std::lock_guard guard(sendLock_);
    if (!socket_.valid()) return false;  // closed: its number may be another connection's by now
    if (!tls_) return SendAll(fd(), parts);
    for (auto part : parts)
        if (!part.empty() && !TlsSend(*tls_, part)) return false;
    return true;
}

int Transport::Close() {
    std::lock_guard guard(sendLock_);
    tls_.reset();
    return socket_.Close();
}

SocketReader::SocketReader(Transport* transport, size_t capacity)
    : transport_(transport), buffer_(capacity ? new uint8_t[capacity] : nullptr), capacity_(capacity) {}

void SocketReader::SetTimeouts(int idleMilliseconds, std::optional<Deadline> deadline) {
    idleMilliseconds_ = idleMilliseconds;
    deadline_ = deadline;
    SetReceiveTimeout(fd(), idleMilliseconds);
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
    if (!transport_) {
        errno = EBADF;
        return ended_ = -1;
    }
    const int fd = transport_->fd();
    // A TLS socket does not block: every receive waits here, and a record
    // that comes in pieces is waited for under the same limits.
    const bool tls = transport_->tls();
    long n;
    for (;;) {
        // The window of a transfer that still owes bytes is a limit like the deadline.
        const std::optional<Deadline> window =
            transfer_ && transfer_->needed > 0 ? std::optional(transfer_->windowEnd) : std::nullopt;
        if (deadline_ || window || tls) {
            int wait = idleMilliseconds_ > 0 ? idleMilliseconds_ : -1;
            for (const std::optional<Deadline>& limit : {deadline_, window}) {
                if (!limit) continue;
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - std::chrono::steady_clock::now());
                const int untilLimit = int(std::clamp<int64_t>(left.count(), 0, 1 << 30));
                wait = wait < 0 ? untilLimit : std::min(wait, untilLimit);
            }
            if (!(tls && transport_->Pending()) && !PollReadable(fd, wait)) {
                timedOut_ = true;
                return ended_ = -1;
            }
        }
        n = transport_->ReceiveSome(data, size);
        if (!(tls && n < 0 && errno == EAGAIN)) break;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut_ = true;  // the idle limit passed
    if (n > 0) CountTransfer(uint64_t(n));
    if (n > 0 && quickAck_) {
        const int yes = 1;
        quickAck_ = ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes) == 0;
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

}  // namespace vx
