// Feeds bytes to the connection routine over a socket pair, as a peer would
// send them: everything, then the end of the stream; what the service
// answers is read and dropped.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "palisandervox.h"
#include "print_worker.h"
#include "printer.h"

namespace fuzz {

// One table entry, called FUZZ, whose printer is never found: a print
// request composes the page and stops before any job.
inline void SetUpService() {
    {
        PrinterTableWriteGuard guard;
        PrinterTable& t = *GetPrinterInfoList();
        std::memset(&t, 0, sizeof t);
        t.entryCount = 1;
        std::strcpy(t.entries[0].aeTitle, "FUZZ");
    }
    vx::SetPrintDirectory("/dev/null/nowhere");
    SetConnectionTimeouts(1000, 1000);
}

// The bytes sent to `serve`, which takes the service's end of the socket
// pair and closes it.
template <typename Serving>
void Feed(std::span<const uint8_t> input, Serving serve, std::span<const uint8_t> prefix = {}) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    std::thread peer([&, fd = sv[0]] {
        for (auto part : {prefix, input}) {
            for (size_t sent = 0; sent < part.size();) {
                const ssize_t n = ::send(fd, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
        }
        ::shutdown(fd, SHUT_WR);
        uint8_t sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    });
    serve(sv[1]);
    peer.join();
    // Each input ends with its prints, so that what it allocated is freed within it.
    pvx::WaitForPrintJobs(10000);
}

inline void Serve(std::span<const uint8_t> prefix, std::span<const uint8_t> input) {
    Feed(input, [](int fd) { GetAllPdu(fd); }, prefix);  // closes its socket
}

}  // namespace fuzz
