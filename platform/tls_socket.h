// DICOM TLS (OpenSSL): the server's context that the handshakes of accepted
// connections use (Transport::AcceptTls, transport.h), and the server's own
// certificate.
#pragma once

#include <memory>
#include <string>

#include "transport.h"

namespace vx {

struct TlsSettings {
    std::string certificateFile;  // PEM: the server's certificate (and its chain)
    std::string keyFile;          // PEM: its private key
    std::string caFile;           // PEM: when set, clients must show a certificate it verifies
};

// A server context: TLS 1.2 and 1.3 only, with the ciphers of the
// non-downgrading BCP 195 profile that DICOM's secure transport connection
// profiles name. Shared by the connections it serves.
// Nothing, with the reason in `error`, when the files cannot be used
// (missing, unreadable, a key that is not the certificate's).
TlsServerPtr NewTlsServer(const TlsSettings& settings, std::string& error);

// Empty, or why the server's certificate is out of its dates (expired, not
// valid yet, or expiring within a month): it is used all the same, and the
// administrator is told.
std::string CertificateDatesProblem(const TlsServer& server);

// A self-signed certificate for a first try, with its key (EC P-256, valid
// for a year, named `commonName`), written as PEM files readable by the
// owner only; false with the reason.
bool MakeSelfSignedCertificate(const std::string& commonName, const std::string& certificateFile,
                               const std::string& keyFile, std::string& error);

}  // namespace vx
