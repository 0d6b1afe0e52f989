#include "service_control.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection_threads.h"
#include "palisandervox.h"
#include "printer.h"
#include "socket_io.h"

namespace velmora {

std::atomic<int> listenSocket{vx::kNoSocket};
std::atomic<uint8_t> startSucceeded{0};

namespace {

using namespace std::chrono_literals;

// Held while the listening socket is published or withdrawn, and while
// StopService shuts it down, so that it is never shut down after its close.
std::mutex listenSocketLock;

void Publish(int fd) {
    std::lock_guard lock(listenSocketLock);
    listenSocket = fd;
}

// The listener withdraws its socket and closes it; it is the only one to close it.
void WithdrawAndClose(int fd) {
    {
        std::lock_guard lock(listenSocketLock);
        int mine = fd;
        listenSocket.compare_exchange_strong(mine, vx::kNoSocket);
    }
    ::close(fd);
}

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first) ::freeaddrinfo(first);
    }
};

// A bound socket for the port text, not yet listening; -1 with errno set
// (EINVAL for a text that names no port) when there is none.
int BindPort(const std::string& port) {
    AddressList addresses;
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // An empty or zero port would bind a port chosen by the system, where no peer can find the service.
    if (port.empty() || ::getaddrinfo(nullptr, port.c_str(), &hints, &addresses.first) != 0 ||
        reinterpret_cast<const sockaddr_in*>(addresses.first->ai_addr)->sin_port == 0) {
        errno = EINVAL;
        return vx::kNoSocket;
    }
    const addrinfo* a = addresses.first;
    // Accepts only after a wait says a connection is there, so the socket
    // need not block; a socket shut down by StopService then ends the loop.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) return vx::kNoSocket;
    // Lets pause-then-start rebind while old connections linger.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return vx::kNoSocket;
    }
    return fd;
}

// Whether something accepts connections on the port of this machine.
bool AcceptsLocally(const std::string& port) {
    AddressList addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo("127.0.0.1", port.c_str(), &hints, &addresses.first) != 0) return false;
    vx::Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.get() >= 0 && ::connect(probe.get(), addresses.first->ai_addr, addresses.first->ai_addrlen) == 0;
}

// Past the bound on connections the socket is closed at once; so is one
// for which no thread can be made.
void ServeConnection(int socket) {
    if (!AdmitConnection(socket)) {
        ::close(socket);
    } else if (!StartConnectionThread(socket)) {
        WithdrawConnection(socket);
        ::close(socket);
    }
}

}  // namespace

std::string PortText() {
    PrinterTableWriteGuard guard;  // a consistent copy while the window thread may write
    const PrinterTable& t = *GetPrinterInfoList();
    return std::string(t.portText, strnlen(t.portText, sizeof t.portText));
}

int TryBindPort(const std::string& port) {
    const int fd = BindPort(port);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

bool PortHeld(const std::string& port) {
    const int error = TryBindPort(port);
    // Without the right to bind a low port, only a connection can tell.
    return error == EADDRINUSE || (error == EACCES && AcceptsLocally(port));
}

int ListenerThread(std::atomic<uint8_t>* stopFlag, std::promise<bool> started) {
    Publish(vx::kNoSocket);
    const int fd = BindPort(PortText());
    if (fd < 0 || ::listen(fd, SOMAXCONN) != 0) {
        if (fd >= 0) ::close(fd);
        startSucceeded = 0;
        started.set_value(false);
        return 0;
    }
    // Published only once it listens: shutting down a socket that does not
    // listen yet would not wake the accept that follows.
    Publish(fd);
    started.set_value(true);

    // A stop asked for ends the loop once StopService has withdrawn the
    // socket: connections that come before are still served.
    const auto stopped = [&] { return stopFlag->load() == 1 && listenSocket.load() != fd; };
    while (!stopped()) {
        // While no connection comes, threads of ended connections are joined
        // every second; closing the socket wakes the wait.
        while (!vx::WaitReadable(fd, 1000) && !stopped()) JoinEndedConnectionThreads();
        JoinEndedConnectionThreads();
        int connection = vx::kNoSocket;
        if (::listen(fd, SOMAXCONN) == 0) connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            ServeConnection(connection);
        } else if (stopFlag->load() != 1 && errno != EAGAIN && errno != EWOULDBLOCK) {
            std::this_thread::sleep_for(50ms);  // e.g. out of descriptors: do not spin
        }
    }
    stopFlag->store(0);
    vx::ShutdownBoth(fd);
    WithdrawAndClose(fd);
    return 1;
}

std::optional<bool> StartService(ServiceState& state) {
    if (state.serviceRunning.load() != 0) return std::nullopt;
    state.serviceRunning = 1;
    state.stopRequested = 0;
    startSucceeded = 1;
    // The start is known when the listener listens or has failed, not after
    // a guess of a wait. The promise is the listener's own, so that it never
    // outlives the answer it gives here.
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    try {
        state.listener = std::thread(ListenerThread, &state.stopRequested, std::move(started));
    } catch (...) {
        startSucceeded = 0;
        return false;
    }
    startSucceeded = result.get() ? 1 : 0;
    return startSucceeded.load() == 1;
}

void StopService(ServiceState& state) {
    if (state.serviceRunning.load() != 1) return;
    state.serviceRunning = 0;
    state.stopRequested = 1;
    std::this_thread::sleep_for(500ms);
    bool wasOpen = false;
    {
        std::lock_guard lock(listenSocketLock);
        const int fd = listenSocket.exchange(vx::kNoSocket);
        if (fd != vx::kNoSocket) {
            vx::ShutdownBoth(fd);  // wakes the blocked accept
            wasOpen = true;
        }
    }
    if (state.listener.joinable()) state.listener.join();
    if (wasOpen) std::this_thread::sleep_for(500ms);
}

void SetPrintFoldersBeside(const std::string& directory) {
    vx::SetPrintDirectory(directory);
    SetSpoolDirectory(SpoolFolderBeside(directory).c_str());
}

std::filesystem::path SpoolFolderBeside(const std::string& directory) { return std::filesystem::path(directory) / "spool"; }

ServiceState::~ServiceState() {
    StopService(*this);
    if (listener.joinable()) listener.join();
    EndConnectionThreads();
}

}  // namespace velmora
