// TCP on the loopback interface for tests and benchmarks.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port nothing uses right now, on every address as the server binds it.
// Taken below the range the system gives outgoing connections, so that a
// connection of a test running beside cannot take it before the server binds.
// Whether no other test process holds the port: each port handed out is
// locked (a lock file in /tmp) until the process that took it ends. The
// shell tests take theirs the same way, from 22000 up.
inline bool ReservePort(int port) {
    const std::string path = "/tmp/velmora-test-port-" + std::to_string(port) + ".lock";
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return true;  // no lock to take: the bind below decides alone
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // held, and kept open, until the process ends
    ::close(fd);
    return false;
}

inline int FreePort() {
    static std::mt19937 pick{std::random_device{}()};
    for (;;) {
        const int port = std::uniform_int_distribution<int>(10000, 21999)(pick);
        if (!ReservePort(port)) continue;
        int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        bool free = false;
        if (fd >= 0) {
            const int no = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(uint16_t(port));
            free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {  // a host without IPv6
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = LoopbackAddress(port);
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        ::close(fd);
        if (free) return port;
    }
}

// A connected socket without send delay, or -1.
inline int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const sockaddr_in a = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace test
