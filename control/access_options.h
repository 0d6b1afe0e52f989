// Who may print and how peers reach the service. Kept in the text file
// "PrintScpAccess.txt" beside PrintScpConfig.ini:
//     # a comment
//     listen 10.1.0.5            only this address (default: every address, IPv6 and IPv4)
//     max-per-peer 32            connections served at once from one address
//     tls-port 2762              DICOM TLS on this port ...
//     tls-cert velmora-tls.crt   ... with this certificate and key (PEM; beside the file
//     tls-key velmora-tls.key        unless the path is absolute) ...
//     tls-ca modalities-ca.pem   ... and, for mutual TLS, clients verified by these CAs
//     plain off                  TLS only: no plain port
//     web-port 8180              the status page on this port ...
//     web-listen 127.0.0.1       ... of this address (the default: loopback only)
//     web-password pbkdf2-sha256:...   the administrators' credential, hashed
//     web-name print.example.org  a name the page answers under besides the machine's own
//     allow CT_SCANNER CT01      the calling AE titles and addresses (ADDRESS or
//     allow CT_SCANNER 10.2.0.0/16   ADDRESS/BITS) that may use a called AE title
// An absent file means today's behaviour: every address, no TLS, anyone.
// A line that cannot be read is reported and skipped; an allow line that
// cannot be read makes the file unusable, as skipping it could open its AE
// title to everyone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct AccessOptions {
    std::string listen;  // empty: every address
    int maxPerPeer = 32;
    std::string tlsPort;  // empty: no TLS
    std::string tlsCertificate, tlsKey, tlsCa;
    bool plainPort = true;
    std::map<std::string, std::vector<std::string>> allowed;  // called AE title: callers
    std::string webPort;                  // empty: no status page
    std::string webListen = "127.0.0.1";
    std::string webPassword;              // its hash (web_password.h); empty: no actions
    // Names (a DNS alias, say) the page answers under besides this
    // machine's own and its numeric addresses: any other is refused, so that
    // a name someone else's DNS points here (DNS rebinding) reads nothing.
    std::vector<std::string> webNames;
};
// A host name as a Host header may carry it: letters, digits, '-' and '.', at most 253.
bool IsHostName(const std::string& text);

struct AccessOptionsReport {
    AccessOptions options;
    std::vector<std::string> notices;
    // False when the file cannot be read, or one of its allow lines: the
    // service does not start on it (and a reload keeps what it has).
    bool usable = true;
};

// The command line's settings, over the file's.
struct AccessOverrides {
    std::optional<std::string> listen, tlsPort, tlsCertificate, tlsKey, tlsCa, webPort;
    std::optional<int> maxPerPeer;
};

inline constexpr char kDefaultTlsPort[] = "2762";
inline constexpr char kSelfSignedCertificate[] = "velmora-tls.crt";
inline constexpr char kSelfSignedKey[] = "velmora-tls.key";

std::string AccessOptionsPath();
// An IPv4 or IPv6 address in numbers; a port from 1 to 65535 in digits.
bool IsNumericAddress(const std::string& text);
bool IsPortText(const std::string& text);
AccessOptionsReport ReadAccessOptions();
// A caller as an allow line takes it: an AE title of 1 to 16 characters, an
// address or ADDRESS/BITS; the reason when it is none.
std::optional<std::string> CallerProblem(const std::string& caller);
// A file named in the file: beside it unless absolute.
std::string BesideConfiguration(const std::string& file);
// The command line's settings, kept for every later apply.
void SetAccessOverrides(const AccessOverrides& overrides);
// Hands the settings, with the command line's over them, to the service:
// for connections from the next start of its listener (the allow lists and
// the bound at once). False with the reasons in `notices` when TLS or the
// address cannot be set up: the address, TLS and the plain port then stay
// as they were, which at the start is no setting at all, so that the
// service must not start on them.
bool ApplyAccessOptions(const AccessOptions& options, std::vector<std::string>& notices);
// The options as last applied (overrides included).
const AccessOptions& AppliedAccessOptions();
// Writes the file whole (a temporary file, then renamed); false with the reason.
bool WriteAccessOptions(const AccessOptions& options, std::string& error);

}  // namespace velmora
