#include "listener.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection_threads.h"
#include "palisandervox.h"
#include "socket_io.h"

namespace pvx {
namespace {

using namespace std::chrono_literals;

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first) ::freeaddrinfo(first);
    }
};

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

// Accepts what waits in the backlog without blocking; false once nothing does.
bool AcceptOne(int fd) {
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
        ServeConnection(connection);
        return true;
    }
    // Out of descriptors, say: a short pause keeps the loop from spinning.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(50ms);
    return errno == EINTR || errno == ECONNABORTED;
}

struct Listener {
    std::thread thread;
    vx::Socket wake;  // an eventfd: written once to ask the loop to end
    std::atomic<int> socket{vx::kNoSocket};
};

std::mutex lock;  // orders starts and stops
Listener current;

void Listen(vx::Socket listening, int wake) {
    current.socket = listening.get();
    pollfd waits[2] = {{listening.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        // While no connection comes, threads of ended connections are joined every second.
        const int ready = ::poll(waits, 2, 1000);
        JoinEndedConnectionThreads();
        if (ready > 0 && (waits[0].revents & POLLIN)) AcceptOne(listening.get());
        if (ready > 0 && waits[1].revents) break;
    }
    // Connections that reached the port before the stop are served, not reset.
    while (AcceptOne(listening.get())) {
    }
    current.socket = vx::kNoSocket;
}

}  // namespace

int BindPort(const char* port) {
    AddressList addresses;
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // An empty or zero port would bind a port chosen by the system, where no peer can find the service.
    if (!port || !*port || ::getaddrinfo(nullptr, port, &hints, &addresses.first) != 0 ||
        reinterpret_cast<const sockaddr_in*>(addresses.first->ai_addr)->sin_port == 0) {
        errno = EINVAL;
        return vx::kNoSocket;
    }
    const addrinfo* a = addresses.first;
    // Accepts only after a wait says a connection is there, so the socket need not block.
    vx::Socket fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd.valid()) return vx::kNoSocket;
    // Lets pause-then-start rebind while old connections linger.
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
        const int error = errno;
        fd.Close();
        errno = error;
        return vx::kNoSocket;
    }
    return fd.Release();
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
    vx::Socket listening(pvx::BindPort(port));
    if (!listening.valid() || ::listen(listening.get(), SOMAXCONN) != 0) return errno ? errno : EINVAL;
    vx::Socket wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return errno;
    // Published before the thread runs: the socket listens already, so
    // connections made from now on wait in its backlog.
    current.socket = listening.get();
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

int32_t ListeningSocket(void) { return pvx::current.socket.load(); }

void EndService(void) {
    StopListener();
    pvx::EndConnectionThreads();
}
