// The status page, served by the service itself (http_server.h): read-only
// pages, the films' pictures, /metrics and /healthz; actions (reprint,
// retry, discard) only by POST with the administrators' password, the
// page's token and from the page's own origin. On this machine (loopback)
// the pages need nothing; from any other address every request needs the
// password (HTTP Basic), which is why the page is served there only over
// TLS. With DICOM TLS set up, the page is served with its certificate.
// It answers only under this machine's names and numeric addresses (a name
// that another DNS points here is refused: DNS rebinding), takes the
// password only in a form's body or HTTP Basic, and locks out an address
// that guesses it (login_guard.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct WebSettings {
    std::string port, address;
    std::string certificate, key;  // both: HTTPS
    std::string passwordHash;
    std::vector<std::string> names;  // Host names served besides the machine's own
    bool operator==(const WebSettings&) const = default;
};

class StatusPage {
public:
    StatusPage();
    ~StatusPage();
    StatusPage(const StatusPage&) = delete;
    StatusPage& operator=(const StatusPage&) = delete;
    // Serves from now on; the reason when it cannot (then nothing is served).
    std::optional<std::string> Start(const WebSettings& settings);
    void Stop();
    bool serving() const;
    const WebSettings& settings() const;
    // Where it is reached, as a browser is told (https://127.0.0.1:8180/).
    std::string Address() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct AccessOptions;
// The page's settings from the service's: nothing when it is off, or (with
// the reason in `refusal`) when it may not be served as set — on another
// address than this machine's without DICOM TLS or without a password.
std::optional<WebSettings> WebSettingsOf(const AccessOptions& access, std::string& refusal);
// Starts, moves or stops the page as the settings now say, each change a
// line of the log.
void FollowWebSettings(StatusPage& page, const AccessOptions& access);

// Whether a numeric address is this machine's own (127.0.0.0/8, ::1, and
// IPv4 loopback mapped into IPv6).
bool IsLoopbackAddress(const std::string& address);

}  // namespace velmora
