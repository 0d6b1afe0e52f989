#include "listener.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection_threads.h"
#include "descriptor_limit.h"
#include "palisandervox.h"
#include "printer_table.h"
#include "socket_io.h"

namespace pvx {
namespace {

using namespace std::chrono_literals;

struct ListeningPort {
    vx::Socket socket;
    bool tls = false;  // the TLS port
};

std::mutex lock;          // orders starts and stops
// Guards the settings below, apart from `lock`: the listener thread reads
// them while a stop holds `lock` to join it.
std::mutex settingsLock;
std::string listenAddress;  // empty: every address
struct TlsPort {
    std::string port;
    vx::TlsServerPtr server;
};
TlsPort tlsPort;

// The TLS settings as they are now: a reload that renews the certificate
// reaches the next connection without a new listener.
vx::TlsServerPtr CurrentTlsServer() {
    std::lock_guard guard(settingsLock);
    return tlsPort.server;
}

// Past the bound on connections the socket is closed at once; so is one
// for which no thread can be made.
void AdmitAndStart(int socket, const vx::TlsServerPtr& tls, std::string peer) {
    if (!AdmitConnection(socket)) {
        ::close(socket);
    } else if (!StartConnectionThread(socket, tls, std::move(peer))) {
        WithdrawConnection(socket);
        ::close(socket);
    }
}

// A process near its limit on open files refuses connections and cannot
// open films: said once a minute, at most.
void WatchDescriptors(int accepted) {
    static std::atomic<int64_t> said{0};
    const bool out = accepted < 0 && (errno == EMFILE || errno == ENFILE);
    if (!out && !vx::DescriptorNearLimit(accepted)) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t last = said.load();
    if (last != 0 && now - last < 60) return;
    if (!said.compare_exchange_strong(last, now)) return;
    PostServiceEvent(DescriptorsNearLimit, out ? 0 : uint32_t(vx::DescriptorLimit()), {});
}

// Accepts what waits in the backlog without blocking; false once nothing does.
bool AcceptOne(const ListeningPort& listening) {
    // The peer's address as accept gives it: one that resets at once has none to ask for later.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int connection = ::accept4(listening.socket.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    WatchDescriptors(connection);
    if (connection >= 0) {
        const vx::TlsServerPtr tls = listening.tls ? CurrentTlsServer() : nullptr;
        if (listening.tls && !tls) {
            ::close(connection);  // TLS was turned off; the listener moves on its restart
        } else {
            AdmitAndStart(connection, tls, vx::AddressText(peer));
        }
        return true;
    }
    // Out of descriptors, say: a short pause keeps the loop from spinning.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(50ms);
    return errno == EINTR || errno == ECONNABORTED;
}

struct Listener {
    std::thread thread;
    vx::Socket wake;  // an eventfd: written once to ask the loop to end
    std::atomic<int> socket{vx::kNoSocket};  // the plain port's
};

Listener current;

void Listen(std::vector<ListeningPort> listening, int wake) {
    std::vector<pollfd> waits;
    for (const ListeningPort& l : listening) waits.push_back({l.socket.get(), POLLIN, 0});
    waits.push_back({wake, POLLIN, 0});
    for (;;) {
        // While no connection comes, threads of ended connections are joined every second.
        const int ready = ::poll(waits.data(), waits.size(), 1000);
        JoinEndedConnectionThreads();
        for (size_t i = 0; ready > 0 && i < listening.size(); ++i)
            if (waits[i].revents & POLLIN) AcceptOne(listening[i]);
        if (ready > 0 && waits.back().revents) break;
    }
    // Connections that reached a port before the stop are served, not reset;
    // no more than a backlog holds, so that peers that go on arriving
    // cannot hold the stop.
    for (const ListeningPort& l : listening)
        for (int taken = 0; taken < SOMAXCONN && AcceptOne(l); ++taken) {
        }
    current.socket = vx::kNoSocket;
}

// A socket listening on the port, or the errno of the failure.
int ListenOn(const char* port, vx::Socket& socket) {
    socket = vx::Socket(BindPort(port));
    if (!socket.valid() || ::listen(socket.get(), SOMAXCONN) != 0) return errno ? errno : EINVAL;
    return 0;
}

}  // namespace

int BindPort(const char* port) {
    std::string address;
    {
        std::lock_guard guard(settingsLock);
        address = listenAddress;
    }
    return vx::BindStream(address, port);
}

}  // namespace pvx

int32_t TryListenPort(const char* port) {
    const int fd = pvx::BindPort(port);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int32_t StartListener(const char* port) {
    using pvx::current;
    std::lock_guard guard(pvx::lock);
    if (current.thread.joinable()) return EALREADY;
    pvx::TlsPort tls;
    {
        std::lock_guard settings(pvx::settingsLock);
        tls = pvx::tlsPort;
    }
    // The plain port, the TLS port, or both; at least one.
    std::vector<pvx::ListeningPort> listening;
    if ((port && *port) || !tls.server) {
        pvx::ListeningPort plain;
        if (const int error = pvx::ListenOn(port, plain.socket)) return error;
        listening.push_back(std::move(plain));
    }
    if (tls.server) {
        pvx::ListeningPort secure;
        secure.tls = true;
        if (const int error = pvx::ListenOn(tls.port.c_str(), secure.socket)) return error;
        listening.push_back(std::move(secure));
    }
    vx::Socket wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return errno;
    // Published before the thread runs: the sockets listen already, so
    // connections made from now on wait in their backlog.
    for (const pvx::ListeningPort& l : listening)
        if (!l.tls) current.socket = l.socket.get();
    try {
        current.thread = std::thread(pvx::Listen, std::move(listening), wake.get());
    } catch (...) {
        current.socket = vx::kNoSocket;
        return EAGAIN;
    }
    current.wake = std::move(wake);
    return 0;
}

void StopListener(void) {
    using pvx::current;
    std::lock_guard guard(pvx::lock);
    if (!current.thread.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(current.wake.get(), &one, sizeof one);
    current.thread.join();
    current.wake.Close();
}

int32_t SetListenAddress(const char* address) {
    const std::string text = address ? address : "";
    in6_addr bytes{};
    if (!text.empty() && ::inet_pton(AF_INET, text.c_str(), &bytes) != 1 && ::inet_pton(AF_INET6, text.c_str(), &bytes) != 1)
        return EINVAL;
    std::lock_guard guard(pvx::settingsLock);
    pvx::listenAddress = text;
    return 0;
}

int32_t SetTlsListener(const char* port, const char* certificateFile, const char* keyFile, const char* caFile,
                       char* error, int32_t errorSize) {
    pvx::TlsPort tls;
    if (port && *port) {
        std::string why;
        tls.port = port;
        tls.server = vx::NewTlsServer({certificateFile ? certificateFile : "", keyFile ? keyFile : "", caFile ? caFile : ""}, why);
        if (!tls.server) {
            if (error && errorSize > 0) std::snprintf(error, size_t(errorSize), "%s", why.c_str());
            return EINVAL;
        }
        if (error && errorSize > 0) std::snprintf(error, size_t(errorSize), "%s", vx::CertificateDatesProblem(*tls.server).c_str());
    }
    std::lock_guard guard(pvx::settingsLock);
    pvx::tlsPort = std::move(tls);
    return 0;
}


int32_t ListeningSocket(void) { return pvx::current.socket.load(); }

void EndService(void) {
    StopListener();
    pvx::EndConnectionThreads();
}
