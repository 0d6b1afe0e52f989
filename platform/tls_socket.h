// DICOM TLS on our sockets (OpenSSL): the server's context, the handshake
// of an accepted connection, and the session that the socket calls of
// socket_io.h then go through, so that the services carried over it read
// and write as on any socket.
#pragma once

#include <memory>
#include <string>

#include "socket_io.h"

namespace vx {

struct TlsSettings {
    std::string certificateFile;  // PEM: the server's certificate (and its chain)
    std::string keyFile;          // PEM: its private key
    std::string caFile;           // PEM: when set, clients must show a certificate it verifies
};

// A server context: TLS 1.2 and 1.3 only, with the ciphers of the
// non-downgrading BCP 195 profile that DICOM's secure transport connection
// profiles name. Shared by the connections it serves.
class TlsServer;
using TlsServerPtr = std::shared_ptr<const TlsServer>;
// Nothing, with the reason in `error`, when the files cannot be used
// (missing, unreadable, a key that is not the certificate's).
TlsServerPtr NewTlsServer(const TlsSettings& settings, std::string& error);

// Empty, or why the server's certificate is out of its dates (expired, not
// valid yet, or expiring within a month): it is used all the same, and the
// administrator is told.
std::string CertificateDatesProblem(const TlsServer& server);

// The server side of the handshake on an accepted socket, finished by
// `deadline`; on success the socket's receives and sends go through the
// session until it is closed (Socket::Close or CloseSocket). False with
// the reason in `error` (the peer's alert, a missing client certificate,
// the time running out).
bool AcceptTls(int fd, const TlsServerPtr& server, Deadline deadline, std::string& error);
// Whether the socket carries a TLS session, and the subject of the
// certificate its peer showed (empty without one).
bool UsesTls(int fd);
std::string TlsPeerSubject(int fd);
// Ends the socket's session (a close_notify when it can be sent) and
// forgets it; the socket itself stays open.
void EndTls(int fd);

// A self-signed certificate for a first try, with its key (EC P-256, valid
// for a year, named `commonName`), written as PEM files readable by the
// owner only; false with the reason.
bool MakeSelfSignedCertificate(const std::string& commonName, const std::string& certificateFile,
                               const std::string& keyFile, std::string& error);

}  // namespace vx
