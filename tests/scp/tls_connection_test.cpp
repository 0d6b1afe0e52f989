// Associations over DICOM TLS against the real listener: the limits of a
// plain connection hold, whatever the peer does with its records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "dimse_builder.h"
#include "loopback.h"
#include "served_connection.h"
#include "tls_socket.h"

namespace {

using namespace test;
using namespace std::chrono_literals;

class TlsConnection : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        AddPrinters({"PRINTSCP"});
        const std::string certificate = (files_.path() / "server.crt").string(), key = (files_.path() / "server.key").string();
        std::string error;
        ASSERT_TRUE(vx::MakeSelfSignedCertificate("127.0.0.1", certificate, key, error)) << error;
        tlsPort_ = FreePort();
        char why[256] = {};
        ASSERT_EQ(SetTlsListener(std::to_string(tlsPort_).c_str(), certificate.c_str(), key.c_str(), "", why, sizeof why), 0) << why;
        SetConnectionTimeouts(500, 500);
        ASSERT_EQ(StartListener(std::to_string(FreePort()).c_str()), 0);
        context_ = SSL_CTX_new(TLS_client_method());
    }
    void TearDown() override {
        EndService();
        SetTlsListener(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        SetConnectionTimeouts(30000, 60000);
        SSL_CTX_free(context_);
        ServiceFixture::TearDown();
    }
    // A connection to the TLS port with its handshake done; its socket and session.
    struct Client {
        int fd = -1;
        SSL* ssl = nullptr;
        ~Client() {
            SSL_free(ssl);
            if (fd >= 0) ::close(fd);
        }
        bool Send(const Bytes& bytes) { return SSL_write(ssl, bytes.data(), int(bytes.size())) == int(bytes.size()); }
        // One PDU, or empty when the server closed first.
        Bytes ReadPdu() {
            Bytes pdu;
            const auto take = [&](size_t n) {
                const size_t start = pdu.size();
                pdu.resize(start + n);
                for (size_t got = 0; got < n;) {
                    const int r = SSL_read(ssl, pdu.data() + start + got, int(n - got));
                    if (r <= 0) return false;
                    got += size_t(r);
                }
                return true;
            };
            if (!take(6)) return {};
            const size_t length = size_t(pdu[2]) << 24 | size_t(pdu[3]) << 16 | size_t(pdu[4]) << 8 | pdu[5];
            return take(length) ? pdu : Bytes{};
        }
    };
    void Handshake(Client& c) {
        c.fd = Connect(tlsPort_);
        ASSERT_GE(c.fd, 0);
        c.ssl = SSL_new(context_);
        SSL_set_fd(c.ssl, c.fd);
        ASSERT_EQ(SSL_connect(c.ssl), 1);
    }
    // How long until the server closes the connection, the peer sending nothing more.
    static std::chrono::milliseconds UntilClosed(int fd) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ReadToClose(fd, 10000).closed);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    TempDir files_;
    int tlsPort_ = 0;
    SSL_CTX* context_ = nullptr;
};

TEST_F(TlsConnection, AnAssociationOverTlsEchoes) {
    Client c;
    Handshake(c);
    ASSERT_TRUE(c.Send(AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kVerification}}))));
    ASSERT_EQ(c.ReadPdu().at(0), 0x02);
    ASSERT_TRUE(c.Send(EchoRq(1, UidValue(kVerification))));
    const Bytes echo = c.ReadPdu();
    ASSERT_GT(echo.size(), 12u);
    EXPECT_EQ(Elements(Fragment(echo)).at(T(0, 0x0900)), U16(0));
    ASSERT_TRUE(c.Send(ReleaseRq()));
    EXPECT_EQ(c.ReadPdu(), ReleaseRp());
}

// The self-signed certificate of a first try names the host as clients
// that check host names look for it: a client that trusts it and checks
// "localhost" or 127.0.0.1 completes its handshake.
TEST_F(TlsConnection, TheSelfSignedCertificateNamesItsHost) {
    ASSERT_EQ(SSL_CTX_load_verify_locations(context_, (files_.path() / "server.crt").c_str(), nullptr), 1);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        Client c;
        c.fd = Connect(tlsPort_);
        ASSERT_GE(c.fd, 0);
        c.ssl = SSL_new(context_);
        SSL_set_fd(c.ssl, c.fd);
        SSL_set_verify(c.ssl, SSL_VERIFY_PEER, nullptr);
        ASSERT_EQ(SSL_set1_host(c.ssl, host), 1);
        EXPECT_EQ(SSL_connect(c.ssl), 1) << host << ": " << X509_verify_cert_error_string(SSL_get_verify_result(c.ssl));
    }
}

// Peers that reset the connection as soon as their handshake is done: the
// server's session tickets then go to a reset socket, which must be an error
// of that connection, never a SIGPIPE that ends this process.
TEST_F(TlsConnection, PeersThatResetAfterTheHandshakeLeaveTheServiceUp) {
    for (int i = 0; i < 10; ++i) {
        Client c;
        Handshake(c);
        const linger reset{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    for (int i = 0; i < 100 && ConnectionsServed() > 0; ++i) std::this_thread::sleep_for(20ms);
    Client c;
    Handshake(c);
    ASSERT_TRUE(c.Send(AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kVerification}}))));
    EXPECT_EQ(c.ReadPdu().at(0), 0x02);
}

// A handshake the peer resets halfway is logged with the peer's address,
// and a peer that closes first leaves no shutdown failure behind.
TEST_F(TlsConnection, APeerThatResetsIsNamedAndItsCloseIsNoProblem) {
    {
        const int fd = Connect(tlsPort_);
        ASSERT_GE(fd, 0);
        const uint8_t start[] = {0x16, 0x03, 0x01, 0x00, 0x40, 0x01};  // a ClientHello begun
        ASSERT_EQ(::send(fd, start, sizeof start, MSG_NOSIGNAL), ssize_t(sizeof start));
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
    {
        Client c;
        Handshake(c);
        ASSERT_TRUE(c.Send(AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kVerification}}))));
        ASSERT_EQ(c.ReadPdu().at(0), 0x02);
    }  // gone without a release
    std::vector<vx::EventMessage> seen;
    for (int i = 0; i < 100 && (seen.empty() || ConnectionsServed() > 0); ++i) {
        std::this_thread::sleep_for(20ms);
        vx::EventMessage m;
        while (events_.TryTake(m)) seen.push_back(m);
    }
    const auto failed = std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.code == TlsHandshakeFailed; });
    ASSERT_NE(failed, seen.end());
    EXPECT_EQ(failed->text.rfind("from 127.0.0.1:", 0), 0u) << "[" << failed->text << "]";
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& e) { return e.code == ShutdownFailed; }));
}

// Connections that reach the TLS port while the listener stops are served
// from its backlog; the stop that waits for them must not wait for itself.
TEST_F(TlsConnection, AStopWhileTlsPeersArriveEnds) {
    std::atomic<bool> arriving{true};
    std::thread peers([&] {
        while (arriving) {
            const int fd = Connect(tlsPort_);
            if (fd >= 0) ::close(fd);
        }
    });
    std::this_thread::sleep_for(50ms);
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    std::thread([stopped] {
        StopListener();
        stopped->set_value();
    }).detach();
    const bool ended = done.wait_for(60s) == std::future_status::ready;  // seconds under a sanitizer, never for ever
    arriving = false;
    peers.join();
    ASSERT_TRUE(ended) << "the stop waits for ever";
}

// A record begun and never finished holds no thread past the time to
// associate, nor past the idle time of an association.
TEST_F(TlsConnection, ARecordThatNeverEndsIsCutByTheTimers) {
    const uint8_t partRecord[] = {0x17, 0x03, 0x03};  // application data, its length never sent
    {
        Client c;
        Handshake(c);
        ASSERT_EQ(::send(c.fd, partRecord, sizeof partRecord, MSG_NOSIGNAL), ssize_t(sizeof partRecord));
        EXPECT_LT(UntilClosed(c.fd), 3000ms) << "before the association request";
    }
    {
        Client c;
        Handshake(c);
        ASSERT_TRUE(c.Send(AssociateRq("PRINTSCP", "MODALITY", RequestItems({{1, kVerification}}))));
        ASSERT_EQ(c.ReadPdu().at(0), 0x02);
        ASSERT_EQ(::send(c.fd, partRecord, sizeof partRecord, MSG_NOSIGNAL), ssize_t(sizeof partRecord));
        EXPECT_LT(UntilClosed(c.fd), 3000ms) << "on an association";
    }
    for (int i = 0; i < 100 && ConnectionsServed() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ConnectionsServed(), 0);
}

}  // namespace
