/*
 * Serves HTTP with one accepting thread and one thread per admitted connection. The accepting
 * thread polls the listening socket beside an eventfd that Stop writes to, joins finished
 * connections and hands a new descriptor to Admit, which either answers 503 or starts Serve on it.
 * Serve then loops over reading a request, calling the handler and sending the answer. The
 * connection list and its ended flags are shared under lock_; a connection's thread marks itself
 * ended as its last act, and another thread joins it before the entry is destroyed.
 */
#include "http_server.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "descriptor_limit.h"
#include "log_line.h"
#include "tls_socket.h"

namespace velmora {
namespace {

// The address of "host:port" or "[host]:port" without its port.
std::string HostOf(const std::string& address) {
    // For "[::1]:5000" the bracket closes at 4, so substr(1, 3) gives "::1"; the colons inside an
    // IPv6 address rule out cutting at the first one.
    if (!address.empty() && address[0] == '[') return address.substr(1, address.find(']') - 1);
    return address.substr(0, address.rfind(':'));
}

const char* RefusalText(int status) {
    switch (status) {
    case 408: return "the request did not come whole in time";
    case 411: return "a request body needs its Content-Length";
    case 413: return "the request is larger than any the page takes";
    case 414: return "the address is longer than any the page has";
    case 431: return "the request's headers are larger than any the page takes";
    case 503: return "the status page serves as many connections as it may: try again shortly";
    case 505: return "the page speaks HTTP/1.1";
    default: return "the request cannot be read";
    }
}

HttpResponse Refusal(int status) {
    HttpResponse response;
    response.status = status;
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetContent(std::string(RefusalText(status)) + "\n", "text/plain; charset=utf-8");
    return response;
}

// After a refusal the rest of what the client sends is read and dropped,
// within a bound, before the socket closes: a close with unread bytes
// resets the connection, and the client would lose the answer.
void DrainAndClose(vx::Transport& transport) {
    // Ending the sending half first tells the client that the answer is complete, while this side
    // can still read.
    vx::ShutdownSending(transport.fd());
    vx::SetReceiveTimeout(transport.fd(), 500);
    uint8_t sink[4096];
    for (size_t dropped = 0; dropped < (1u << 20);) {
        const long n = transport.ReceiveSome(sink, sizeof sink);
        if (n <= 0) break;
        dropped += size_t(n);
    }
}

}  // namespace

std::optional<std::string> HttpServer::Start(const std::string& address, const std::string& port, vx::TlsServerPtr tls,
                                             HttpHandler handler, const HttpServerBounds& bounds) {
    // A server already running is stopped first, so the members below are replaced while no thread
    // reads them.
    Stop();
    vx::Socket listening(vx::BindStream(address, port.c_str()));
    if (!listening.valid() || ::listen(listening.get(), SOMAXCONN) != 0)
        return "cannot listen on port " + port + " of " + address + ": " + std::strerror(errno);
    // Nothing reads this counter back, so once Stop has written to it the descriptor stays
    // readable and a later poll returns at once too.
    vx::Socket wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return std::string("cannot wait for connections: ") + std::strerror(errno);
    bounds_ = bounds;
    handler_ = std::move(handler);
    tls_ = std::move(tls);
    listening_ = std::move(listening);
    wake_ = std::move(wake);
    stopping_ = false;
    acceptor_ = std::thread([this] { Accept(); });
    return std::nullopt;
}

void HttpServer::Stop() {
    // A joinable acceptor is the sign of a running server: Stop before any Start, or a second time
    // from the destructor, does nothing.
    if (!acceptor_.joinable()) return;
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    // Once the acceptor is joined, neither Admit nor JoinEnded can run, so the list keeps its
    // entries for the rest of Stop.
    acceptor_.join();
    {
        // Serve closes its descriptor and sets ended under this same lock, so a number already
        // closed, and perhaps reused elsewhere in the process, is not shut down here.
        std::lock_guard guard(lock_);
        for (Connection& c : connections_)
            if (!c.ended) vx::ShutdownBoth(c.transport.fd());
    }
    // Joined without the lock: Serve needs it to finish, and holding it here would deadlock.
    for (Connection& c : connections_) c.thread.join();
    connections_.clear();
    listening_.Close();
    wake_.Close();
}

int HttpServer::openConnections() const {
    std::lock_guard guard(lock_);
    int open = 0;
    for (const Connection& c : connections_) open += c.ended ? 0 : 1;
    return open;
}

void HttpServer::JoinEnded() {
    std::list<Connection> ended;
    {
        std::lock_guard guard(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // The successor is taken before the splice, after which the iterator belongs to the
            // other list. Splicing moves the node without copying, so the reference its thread
            // holds stays valid.
            const auto next = std::next(it);
            if (it->ended) ended.splice(ended.end(), connections_, it);
            it = next;
        }
    }
    for (Connection& c : ended) c.thread.join();
}

void HttpServer::Accept() {
    pollfd waits[2] = {{listening_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (!stopping_) {
        // The timeout lets finished connections be joined within about a second even when no
        // client comes.
        const int ready = ::poll(waits, 2, 1000);
        JoinEnded();
        if (ready <= 0 || !(waits[0].revents & POLLIN)) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listening_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                LogNotice("the status page cannot take a connection: the process has no file descriptor left", Priority::Error);
                ::poll(nullptr, 0, 100);  // the backlog waits; the loop does not spin
            }
            continue;
        }
        if (vx::DescriptorNearLimit(fd) && std::chrono::steady_clock::now() - nearLimitSaid_ > std::chrono::minutes(1)) {
            nearLimitSaid_ = std::chrono::steady_clock::now();
            LogNotice("the process has used 90% of its " + std::to_string(vx::DescriptorLimit()) + " file descriptors");
        }
        Admit(fd, HostOf(vx::AddressText(peer)));
    }
}

// Takes over the descriptor. The lock is held until the thread is stored in its entry, so a
// connection that ends at once cannot be marked ended before then.
void HttpServer::Admit(int fd, const std::string& address) {
    std::lock_guard guard(lock_);
    int open = 0, fromAddress = 0;
    for (const Connection& c : connections_) {
        if (c.ended) continue;
        ++open;
        if (c.address == address) ++fromAddress;
    }
    // With the default bounds, an address holding 32 connections is refused its next one even if
    // the other 32 places are free.
    if (open >= bounds_.connections || fromAddress >= bounds_.perAddress) {
        const std::string answer = HttpResponseBytes(Refusal(503), false, true);
        // One attempt that does not wait, since this runs on the accepting thread and a slow
        // client would hold up the others; MSG_NOSIGNAL keeps a vanished client from raising
        // SIGPIPE.
        [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(fd);
        return;
    }
    // The thread keeps a reference to this entry, which a std::list leaves in place as others come
    // and go.
    Connection& c = connections_.emplace_back(fd);
    c.address = address;
    try {
        c.thread = std::thread([this, &c] { Serve(c); });
    } catch (const std::system_error&) {
        connections_.pop_back();  // closes the socket
    }
}

void HttpServer::Serve(Connection& c) {
    vx::SetSendTimeout(c.transport.fd(), bounds_.requestMilliseconds);
    bool handshaken = true;
    if (tls_) {
        std::string error;
        handshaken = c.transport.AcceptTls(
            tls_, std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds_.requestMilliseconds), error);
    }
    vx::SocketReader reader(&c.transport, 16 * 1024);
    std::string carry;
    HttpRequest request;
    for (int served = 0; handshaken && !stopping_ && served < bounds_.requestsPerConnection; ++served) {
        // Set again in each round, because reading the previous request replaced the idle wait
        // with that request's deadline.
        reader.SetTimeouts(bounds_.idleMilliseconds);
        request.peer = c.address;
        const HttpReadResult read = ReadHttpRequest(reader, carry, request, bounds_.requestMilliseconds);
        if (read.kind == HttpReadResult::Closed) break;
        if (read.kind == HttpReadResult::Refused) {
            const std::string answer = HttpResponseBytes(Refusal(read.status), false, true);
            if (c.transport.Send(std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size())))
                DrainAndClose(c.transport);
            break;
        }
        HttpResponse response;
        // An exception leaving a thread's function would end the whole process. The response is
        // made afresh, so nothing the handler had half filled in is sent.
        try {
            handler_(request, response);
        } catch (...) {
            response = HttpResponse{};
            response.status = 500;
            response.SetContent("the page could not be made\n", "text/plain; charset=utf-8");
        }
        // With a limit of 100, the hundredth request has served at 99, and 99 + 1 < 100 fails, so
        // its answer already announces the close.
        const bool keepAlive = request.keepAlive && !stopping_ && served + 1 < bounds_.requestsPerConnection;
        const std::string answer = HttpResponseBytes(response, keepAlive, request.method != "HEAD");
        if (!c.transport.Send(std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size())) || !keepAlive) break;
    }
    std::lock_guard guard(lock_);
    c.transport.Close();
    c.ended = true;
}

}  // namespace velmora
