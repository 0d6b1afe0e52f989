// A connection to the TLS port. An input that starts as a TLS handshake
// record (0x16) is the peer's bytes from the first one: the handshake as it
// sends them. Any other input is DICOM over TLS: a client of ours makes the
// handshake with the server's fixed test certificate, then sends the input
// as the decrypted stream, so that what the server reads through its TLS
// session (PDUs, data sets, releases) is the fuzzer's.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection_handler.h"
#include "print_worker.h"
#include "socket_feed.h"
#include "tls_socket.h"

namespace {

vx::TlsServerPtr server;
SSL_CTX* client = nullptr;

void Serve(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    auto transport = std::make_shared<vx::Transport>(fd);
    std::string error;
    if (transport->AcceptTls(server, deadline, error))
        pvx::ServeConnection(std::move(transport), deadline);  // closes its socket and ends the session
}

// The input as application data of a TLS session of our client's.
void ServeOverTls(std::span<const uint8_t> input) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    std::thread peer([&, fd = sv[0]] {
        SSL* ssl = SSL_new(client);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            for (size_t sent = 0; sent < input.size();) {
                const int n = SSL_write(ssl, input.data() + sent, int(input.size() - sent));
                if (n <= 0) break;
                sent += size_t(n);
            }
            SSL_shutdown(ssl);
            ::shutdown(fd, SHUT_WR);
            uint8_t sink[4096];
            while (SSL_read(ssl, sink, sizeof sink) > 0) {
            }
        }
        SSL_free(ssl);
        ::close(fd);
    });
    Serve(sv[1]);
    peer.join();
    pvx::WaitForPrintJobs(10000);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);  // as the program does: our client may write to a connection the server closed
    fuzz::SetUpService();
    char pattern[] = "/tmp/velmora-fuzz-tls-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    std::string error;
    const std::string certificate = (dir / "server.crt").string(), key = (dir / "server.key").string();
    if (!vx::MakeSelfSignedCertificate("fuzz", certificate, key, error) || !(server = vx::NewTlsServer({certificate, key, ""}, error)))
        std::abort();
    std::filesystem::remove_all(dir);
    client = SSL_CTX_new(TLS_client_method());
    if (!client) std::abort();
    SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 0x16) {
        fuzz::Feed({data, size}, Serve);
    } else {
        ServeOverTls({data, size});
    }
    return 0;
}
