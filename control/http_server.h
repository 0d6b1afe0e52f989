// An HTTP/1.1 server for the status page, apart from DICOM: its own
// listening socket, at most `connections` open at once (each a thread of
// its own), no more than `perAddress` of them from one address, each
// request bounded in size (http_request.h) and in time, so that neither a
// flood nor slow clients can take the memory, the threads or the file
// descriptors the DICOM service needs. Past a bound a connection is
// answered 503 and closed at once.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http_request.h"
#include "socket_io.h"
#include "transport.h"

namespace velmora {

struct HttpServerBounds {
    int connections = 64;
    int perAddress = 32;
    int idleMilliseconds = 5000;      // a kept-alive connection waits this long for its next request
    int requestMilliseconds = 10000;  // a request comes whole within this from its first byte; its answer goes within it
    int requestsPerConnection = 100;
};

// Fills the answer to a request; runs on the connection's thread.
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

class HttpServer {
public:
    HttpServer() = default;
    ~HttpServer() { Stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on the numeric address and port (TLS with `tls`) and serves
    // from now on; the reason when it cannot.
    std::optional<std::string> Start(const std::string& address, const std::string& port, vx::TlsServerPtr tls,
                                     HttpHandler handler, const HttpServerBounds& bounds = {});
    // Closes the listening socket and every connection, and waits for their threads.
    void Stop();
    int openConnections() const;

private:
    struct Connection {
        vx::Transport transport;
        std::string address;
        std::thread thread;
        bool ended = false;  // under lock_: its thread is done, to be joined
        explicit Connection(int fd) : transport(fd) {}
    };
    void Accept();
    void Admit(int fd, const std::string& address);
    void Serve(Connection& connection);
    void JoinEnded();

    HttpServerBounds bounds_;
    HttpHandler handler_;
    vx::TlsServerPtr tls_;
    vx::Socket listening_, wake_;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::list<Connection> connections_;
    std::chrono::steady_clock::time_point nearLimitSaid_;
};

}  // namespace velmora
