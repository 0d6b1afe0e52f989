#include "tls_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "file_handle.h"
#include "tls_session.h"

namespace vx {

class TlsServer {
public:
    struct FreeContext {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    std::unique_ptr<SSL_CTX, FreeContext> context;
};

struct FreeSsl {
    void operator()(SSL* s) const { SSL_free(s); }
};

// The connection's thread reads while another may send: OpenSSL's calls on
// one SSL object are made one at a time, under `lock`, and never wait
// while holding it (the socket does not block).
class TlsSession {
public:
    std::mutex lock;
    std::unique_ptr<SSL, FreeSsl> ssl;
    TlsServerPtr server;  // kept while the session lives
    std::string peerSubject;
    int fd = -1;
};

namespace {

// The TLS 1.2 suites of BCP 195 (RFC 7525, 4.2); TLS 1.3 keeps its own.
constexpr char kBcp195Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";

// OpenSSL's queue of errors as one line, emptied.
std::string OpenSslErrors() {
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(e, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

bool Failed(std::string& error, const std::string& what) {
    const std::string why = OpenSslErrors();
    error = why.empty() ? what : what + ": " + why;
    return false;
}

// A private key that others than its owner (and group) may read is no secret.
bool KeyKeptPrivate(const std::string& file, std::string& error) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        error = "cannot read the private key " + file + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_mode & (S_IROTH | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        error = "the private key " + file + " may be read by every user (mode " + mode + "): make it readable by the service only (chmod 600)";
        return false;
    }
    return true;
}

std::string SubjectOf(X509* certificate) {
    if (!certificate) return {};
    char text[512] = {};
    X509_NAME_oneline(X509_get_subject_name(certificate), text, sizeof text);
    return text;
}

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a
// connection the peer has reset (a session ticket sent after the handshake,
// say), and SIGPIPE ends the process. This one is the socket BIO with its
// writes made by send(MSG_NOSIGNAL), so that no peer can end the service.
int SendWithoutSignal(BIO* bio, const char* data, int size) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    errno = 0;
    const int n = int(::send(fd, data, size_t(std::max(size, 0)), MSG_NOSIGNAL));
    BIO_clear_retry_flags(bio);
    if (n <= 0 && BIO_sock_should_retry(n)) BIO_set_retry_write(bio);
    return n;
}

const BIO_METHOD* SocketWithoutSignal() {
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* socket = BIO_s_socket();
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "socket without SIGPIPE");
        if (!m) return m;
        BIO_meth_set_write(m, SendWithoutSignal);
        BIO_meth_set_read(m, BIO_meth_get_read(socket));
        BIO_meth_set_puts(m, BIO_meth_get_puts(socket));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socket));
        BIO_meth_set_create(m, BIO_meth_get_create(socket));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(socket));
        return m;
    }();
    return method;
}

// The session's reads and writes on the socket, through the BIO above.
bool AttachSocket(SSL* ssl, int fd) {
    const BIO_METHOD* method = SocketWithoutSignal();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) return false;
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);
    return true;
}

// Waits until the socket can go on as OpenSSL asked, at most until the deadline.
bool WaitFor(int fd, int sslError, Deadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, short(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int n = ::poll(&p, 1, int(std::min<long long>(left, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

}  // namespace

TlsServerPtr NewTlsServer(const TlsSettings& settings, std::string& error) {
    auto server = std::make_shared<TlsServer>();
    server->context.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* c = server->context.get();
    if (!c) return Failed(error, "no TLS context"), nullptr;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_dh_auto(c, 1);
    if (SSL_CTX_set_cipher_list(c, kBcp195Ciphers) != 1) return Failed(error, "the BCP 195 ciphers"), nullptr;
    if (SSL_CTX_use_certificate_chain_file(c, settings.certificateFile.c_str()) != 1)
        return Failed(error, "cannot use the certificate " + settings.certificateFile), nullptr;
    if (!KeyKeptPrivate(settings.keyFile, error)) return nullptr;
    if (SSL_CTX_use_PrivateKey_file(c, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return Failed(error, "cannot use the private key " + settings.keyFile), nullptr;
    if (SSL_CTX_check_private_key(c) != 1)
        return Failed(error, "the private key " + settings.keyFile + " is not the certificate's"), nullptr;
    if (!settings.caFile.empty()) {
        // Mutual TLS: a client without a certificate this CA verifies is refused in the handshake.
        if (SSL_CTX_load_verify_locations(c, settings.caFile.c_str(), nullptr) != 1)
            return Failed(error, "cannot use the CA certificates " + settings.caFile), nullptr;
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.caFile.c_str()))
            SSL_CTX_set_client_CA_list(c, names);
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    ERR_clear_error();
    return server;
}

std::string CertificateDatesProblem(const TlsServer& server) {
    X509* certificate = SSL_CTX_get0_certificate(server.context.get());
    if (!certificate) return {};
    const auto shown = [](const ASN1_TIME* time) {
        BIO* text = BIO_new(BIO_s_mem());
        if (!text) return std::string();
        ASN1_TIME_print(text, time);
        char* bytes = nullptr;
        const long size = BIO_get_mem_data(text, &bytes);
        std::string result(bytes, size_t(std::max(size, 0L)));
        BIO_free(text);
        return result;
    };
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0)
        return "the server certificate is not valid before " + shown(X509_get0_notBefore(certificate)) +
               ": peers that check it will refuse the handshake";
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0)
        return "the server certificate expired on " + shown(X509_get0_notAfter(certificate)) +
               ": peers that check it will refuse the handshake; renew it";
    // A month ahead: time to renew before the modalities refuse it.
    const std::time_t monthAhead = std::time(nullptr) + 30L * 24 * 3600;
    if (X509_cmp_time(X509_get0_notAfter(certificate), const_cast<std::time_t*>(&monthAhead)) < 0)
        return "the server certificate expires on " + shown(X509_get0_notAfter(certificate)) + ": renew it before then";
    return {};
}

std::unique_ptr<TlsSession, EndSession> HandshakeTls(int fd, const TlsServerPtr& server, Deadline deadline,
                                                     std::string& error) {
    std::unique_ptr<TlsSession, EndSession> session(new TlsSession);
    session->server = server;
    session->fd = fd;
    session->ssl.reset(server ? SSL_new(server->context.get()) : nullptr);
    SSL* ssl = session->ssl.get();
    if (!ssl || !AttachSocket(ssl, fd)) return Failed(error, "no TLS session"), nullptr;
    // The handshake waits in poll, so that the deadline holds however the peer sends.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool done = false;
    for (;;) {
        ERR_clear_error();
        const int r = SSL_accept(ssl);
        if (r == 1) {
            done = true;
            break;
        }
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (WaitFor(fd, e, deadline)) continue;
            error = "the handshake did not finish in time";
            break;
        }
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
            error = std::string("client certificate refused: ") + X509_verify_cert_error_string(verified);
        } else {
            const std::string why = OpenSslErrors();
            error = !why.empty() ? why : e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN ? "the peer closed the connection"
                                                                                             : "handshake failed";
        }
        break;
    }
    if (!done) {
        ::fcntl(fd, F_SETFL, flags);
        session->ssl.reset();  // no close_notify for a handshake that failed
        return nullptr;
    }
    // The socket stays non-blocking while the session lives: a record that
    // comes in pieces never holds a read, which waits in poll under the
    // reader's own time limits (transport.cpp).
    X509* peer = SSL_get1_peer_certificate(ssl);
    session->peerSubject = SubjectOf(peer);
    X509_free(peer);
    return session;
}

void EndSession::operator()(TlsSession* session) const {
    if (session->ssl) {
        // A close_notify where the peer still reads; a connection already gone gives up at once.
        SSL_shutdown(session->ssl.get());
        ERR_clear_error();
        const int flags = ::fcntl(session->fd, F_GETFL);
        if (flags >= 0) ::fcntl(session->fd, F_SETFL, flags & ~O_NONBLOCK);  // a plain blocking socket again
    }
    delete session;
}

std::string TlsSubject(const TlsSession& session) { return session.peerSubject; }

long TlsReceive(TlsSession& session, uint8_t* data, size_t size) {
    SSL* ssl = session.ssl.get();
    for (;;) {
        std::unique_lock guard(session.lock);
        ERR_clear_error();
        errno = 0;
        const int n = SSL_read(ssl, data, int(std::min<size_t>(size, 1 << 30)));
        if (n > 0) return n;
        const int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            errno = EAGAIN;  // no whole record yet: the caller waits and comes back
            return -1;
        }
        if (e == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;  // closed without close_notify
        if (errno == 0 || errno == EAGAIN) errno = EPROTO;
        return -1;
    }
}

bool TlsSend(TlsSession& session, std::span<const uint8_t> bytes) {
    SSL* ssl = session.ssl.get();
    const int fd = session.fd;
    // A peer that stops reading holds a send no longer than the socket's send timeout, as on a plain socket.
    timeval limit{};
    socklen_t length = sizeof limit;
    ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &length);
    const int wait = limit.tv_sec || limit.tv_usec ? int(limit.tv_sec * 1000 + limit.tv_usec / 1000) : -1;
    size_t sent = 0;
    while (sent < bytes.size()) {
        int n, e = SSL_ERROR_NONE;
        {
            std::lock_guard guard(session.lock);
            ERR_clear_error();
            n = SSL_write(ssl, bytes.data() + sent, int(std::min<size_t>(bytes.size() - sent, 1 << 30)));
            if (n <= 0) e = SSL_get_error(ssl, n);
        }
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (e == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
        // Waits without the lock, so that the reading thread goes on meanwhile.
        pollfd p{fd, short(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        int ready;
        while ((ready = ::poll(&p, 1, wait)) < 0 && errno == EINTR) {
        }
        if (ready <= 0) return false;
    }
    return true;
}

bool TlsPending(TlsSession& session) {
    std::lock_guard guard(session.lock);
    return SSL_pending(session.ssl.get()) > 0;
}

bool MakeSelfSignedCertificate(const std::string& commonName, const std::string& certificateFile,
                               const std::string& keyFile, std::string& error) {
    struct FreeKey {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct FreeX509 {
        void operator()(X509* x) const { X509_free(x); }
    };
    std::unique_ptr<EVP_PKEY, FreeKey> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, FreeX509> certificate(X509_new());
    if (!key || !certificate) return Failed(error, "cannot make a key");
    X509* x = certificate.get();
    X509_set_version(x, 2);
    uint8_t serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    // Clients that check host names look in the subject's alternative names.
    X509V3_CTX names;
    X509V3_set_ctx_nodb(&names);
    X509V3_set_ctx(&names, x, x, nullptr, nullptr, 0);
    in6_addr address{};
    const bool numeric = ::inet_pton(AF_INET, commonName.c_str(), &address) == 1 ||
                         ::inet_pton(AF_INET6, commonName.c_str(), &address) == 1;
    const std::string alternatives =
        (numeric ? "IP:" : "DNS:") + commonName + (commonName == "localhost" ? "" : ",DNS:localhost") + ",IP:127.0.0.1,IP:::1";
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &names, NID_subject_alt_name, alternatives.c_str());
    if (!extension || X509_add_ext(x, extension, -1) != 1) {
        X509_EXTENSION_free(extension);
        return Failed(error, "cannot name the host in the certificate");
    }
    X509_EXTENSION_free(extension);
    if (X509_sign(x, key.get(), EVP_sha256()) <= 0) return Failed(error, "cannot sign the certificate");
    // Each file made anew with the owner's rights only, never through a link.
    const auto write = [&](const std::string& path, auto&& put) {
        FileHandle fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        ::fchmod(fd.get(), 0600);
        FILE* f = ::fdopen(::dup(fd.get()), "w");
        const bool ok = f && put(f) == 1;
        if (f && std::fclose(f) != 0) return Failed(error, "cannot write " + path);
        return ok || Failed(error, "cannot write " + path);
    };
    return write(keyFile, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); }) &&
           write(certificateFile, [&](FILE* f) { return PEM_write_X509(f, x); });
}

}  // namespace vx
