// A connection to the TLS port from its first byte: the handshake as the
// peer sends it, and whatever follows when it is taken.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "connection_handler.h"
#include "socket_feed.h"
#include "tls_socket.h"

namespace {

vx::TlsServerPtr server;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUpService();
    char pattern[] = "/tmp/velmora-fuzz-tls-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    std::string error;
    const std::string certificate = (dir / "server.crt").string(), key = (dir / "server.key").string();
    if (!vx::MakeSelfSignedCertificate("fuzz", certificate, key, error) || !(server = vx::NewTlsServer({certificate, key, ""}, error)))
        std::abort();
    std::filesystem::remove_all(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Feed({data, size}, [](int fd) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        std::string error;
        if (vx::AcceptTls(fd, server, deadline, error)) {
            pvx::ServeConnection(fd, deadline);  // closes its socket and ends the session
        } else {
            ::close(fd);
        }
    });
    return 0;
}
