/*
 * Reads the access rules of the service from a settings file, puts them into force and writes them
 * back. ReadAccessOptions turns each line into a field of AccessOptions and only collects notices.
 * ApplyAccessOptions lays the overrides over a copy of that result, hands it to the service's
 * setters and remembers what took effect. Overrides therefore have to be set before the apply they
 * are meant for. The small text checks guard what ReadLine accepts, and CallerProblem also words
 * the reason for a refusal.
 */
#include "access_options.h"

#include <filesystem>
#include <sstream>

#include <arpa/inet.h>

#include "config_file.h"
#include "palisandervox.h"
#include "settings_text.h"
#include "web_password.h"
#include "shown_text.h"

namespace velmora {
namespace {

constexpr char kFileName[] = "PrintScpAccess.txt";

// What the last ApplyAccessOptions left in force; a later apply that fails falls back to these
// listener values.
AccessOptions applied;
// Values that win over the file at every apply; a member without a value leaves the file's choice
// alone.
AccessOverrides overrides;

// A whole number from 1 to 999999. The six-digit limit is tested before std::stoi, so the
// conversion cannot overflow; "000" is refused as zero.
bool IsCount(const std::string& text) {
    return !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos && std::stoi(text) > 0;
}

// One line of the file into the options; false when it cannot be read.
bool ReadLine(const std::vector<std::string>& words, AccessOptions& o) {
    // The line must hold at least one word, as words[0] is read without a test.
    const std::string& key = words[0];
    if (key == "allow") {
        if (words.size() != 3 || words[1].size() > 16 || CallerProblem(words[2])) return false;
        // Allow lines add up: two lines for the same called title give it two callers, where a
        // repeated "listen" or "tls-port" replaces the earlier value.
        o.allowed[words[1]].push_back(words[2]);
        return true;
    }
    if (words.size() != 2) return false;
    const std::string& value = words[1];
    if (key == "listen" && (value == "all" || IsNumericAddress(value))) {
        // "all" is stored as the empty string, just as "off" and "none" are below, so later code
        // tests for empty and never sees these words.
        o.listen = value == "all" ? "" : value;
    } else if (key == "max-per-peer" && IsCount(value)) {
        o.maxPerPeer = std::stoi(value);
    } else if (key == "tls-port" && (IsPortText(value) || value == "off")) {
        o.tlsPort = value == "off" ? "" : value;
    } else if (key == "tls-cert") {
        o.tlsCertificate = value;
    } else if (key == "tls-key") {
        o.tlsKey = value;
    } else if (key == "tls-ca") {
        o.tlsCa = value == "none" ? "" : value;
    } else if (key == "plain" && (value == "on" || value == "off")) {
        o.plainPort = value == "on";
    } else if (key == "web-port" && (IsPortText(value) || value == "off")) {
        o.webPort = value == "off" ? "" : value;
    } else if (key == "web-listen" && IsNumericAddress(value)) {
        o.webListen = value;
    } else if (key == "web-password" && IsPasswordHash(value)) {
        o.webPassword = value;
    } else if (key == "web-name" && IsHostName(value)) {
        o.webNames.push_back(value);
    } else {
        return false;
    }
    return true;
}

// Text a caller could only have meant as an address (127.1, 10.0.0.010,
// fe80::1%lo): such a caller is parsed as an address or refused, never
// taken for a calling AE title, which would let in a peer calling itself so.
bool LooksLikeAddress(const std::string& text) {
    // Digits and dots alone: "127.1" ends here, though inet_pton refuses it.
    if (text.find('.') != std::string::npos && text.find_first_not_of("0123456789.") == std::string::npos) return true;
    // The zone is cut off first, so "fe80::1%lo" is judged as "fe80::1". A title such as "STORE:1"
    // is not caught, since S is no hexadecimal digit.
    const std::string host = text.substr(0, text.find('%'));
    return text.find(':') != std::string::npos && host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

}  // namespace

bool IsNumericAddress(const std::string& text) {
    // in6_addr has room for either family, so one buffer serves both calls. inet_pton resolves no
    // names, so a host name is refused here.
    in6_addr bytes{};
    return ::inet_pton(AF_INET, text.c_str(), &bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), &bytes) == 1;
}

bool IsPortText(const std::string& text) {
    // At most five digits keep std::stoi in range: "99999" converts and is then refused by the
    // upper bound.
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos &&
           std::stoi(text) >= 1 && std::stoi(text) <= 65535;
}

std::string AccessOptionsPath() { return SettingsPath(kFileName); }

std::string BesideConfiguration(const std::string& file) {
    // An empty name stays empty, so "no file" is not turned into the path of the directory itself.
    if (file.empty() || file[0] == '/') return file;
    return (std::filesystem::path(ConfigDirectory()) / file).string();
}

// Returns nothing when the caller is acceptable, otherwise the reason as text.
std::optional<std::string> CallerProblem(const std::string& caller) {
    if (caller.empty() || caller.size() > 64) return "a caller has 1 to 64 characters";
    const size_t slash = caller.find('/');
    // Without a slash, find gives npos and the host is the whole text.
    const std::string host = caller.substr(0, slash);
    if (IsNumericAddress(host)) {
        if (slash == std::string::npos) return std::nullopt;
        const std::string bits = caller.substr(slash + 1);
        const int most = host.find(':') == std::string::npos ? 32 : 128;
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos || std::stoi(bits) > most)
            return "\"" + caller + "\" has a prefix length that is not 0 to " + std::to_string(most);
        return std::nullopt;
    }
    if (slash != std::string::npos || LooksLikeAddress(host))
        return "\"" + caller + "\" is no address (IPv4 as a.b.c.d, IPv6 without a zone)";
    if (caller.size() > 16) return "the AE title \"" + caller + "\" is longer than 16 characters";
    for (const char c : caller)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == 0x7f)
            return "the AE title \"" + caller + "\" holds a blank, a backslash or a control character";
    return std::nullopt;
}

AccessOptionsReport ReadAccessOptions() {
    AccessOptionsReport report;
    const auto lines = ReadSettingLines(kFileName, report.notices);
    // Allow lists that cannot be read must not open the service to everyone.
    if (!lines) {
        report.usable = false;
        return report;
    }
    for (const SettingLine& line : *lines) {
        // Reading goes on after a bad line, so one pass reports them all.
        if (ReadLine(line.words, report.options)) continue;
        if (line.words[0] == "allow") {
            // Skipped, it could leave its AE title open to everyone.
            report.notices.push_back(line.where + " cannot be read: \"" + ShownText(line.text) + "\"");
            report.usable = false;
        } else {
            report.notices.push_back(line.where + " is skipped: \"" + ShownText(line.text) + "\"");
        }
    }
    return report;
}

void SetAccessOverrides(const AccessOverrides& given) { overrides = given; }

bool ApplyAccessOptions(const AccessOptions& file, std::vector<std::string>& notices) {
    // Work is done on a copy, so the caller's options never pick up the overrides.
    AccessOptions o = file;
    if (overrides.listen) o.listen = *overrides.listen;
    if (overrides.maxPerPeer) o.maxPerPeer = *overrides.maxPerPeer;
    if (overrides.tlsPort) o.tlsPort = *overrides.tlsPort;
    if (overrides.tlsCertificate) o.tlsCertificate = *overrides.tlsCertificate;
    if (overrides.tlsKey) o.tlsKey = *overrides.tlsKey;
    if (overrides.tlsCa) o.tlsCa = *overrides.tlsCa;
    if (overrides.webPort) o.webPort = *overrides.webPort;
    std::string lines;
    for (const auto& [called, callers] : o.allowed)
        for (const std::string& caller : callers) lines += called + " " + caller + "\n";
    {
        // A list for a title no mapping has guards nothing: said, so that a typing error is seen.
        PrinterTableWriteGuard guard;
        // The guard is held for this lookup only and released at the end of the block, before the
        // setters below run.
        const PrinterTable& t = *GetPrinterInfoList();
        for (const auto& [called, callers] : o.allowed) {
            if (!IndexOf(t, called))
                notices.push_back(AccessOptionsPath() + ": the allow lines of \"" + ShownText(called, 16) +
                                  "\" name an AE title no mapping has; they apply once it is mapped");
        }
    }
    SetAllowedCallers(lines.c_str());
    SetPeerConnectionLimit(o.maxPerPeer);
    bool ok = true;
    if (SetListenAddress(o.listen.c_str()) != 0) {
        notices.push_back("cannot listen on \"" + ShownText(o.listen) + "\", which is no address");
        ok = false;
    }
    char why[512] = {};
    // Tried only once the listen address was accepted. File names are resolved here, while the
    // options keep them as written.
    if (ok && SetTlsListener(o.tlsPort.c_str(), BesideConfiguration(o.tlsCertificate).c_str(), BesideConfiguration(o.tlsKey).c_str(),
                             BesideConfiguration(o.tlsCa).c_str(), why, sizeof why) != 0) {
        notices.push_back("DICOM TLS cannot be set up on port " + o.tlsPort + ": " + ShownText(why, 400));
        ok = false;
    } else if (ok && *why) {
        notices.push_back("DICOM TLS on port " + o.tlsPort + ": " + ShownText(why, 400));  // a certificate out of its dates
    }
    if (!ok) {
        // Never a weaker way in than the one asked for: the address, TLS and
        // the plain port stay as they were (TLS was left unchanged above).
        SetListenAddress(applied.listen.c_str());
        // The old values go into the copy too, so that what is remembered below matches what is in
        // force. The allow lists, the peer limit and the web settings are not rolled back.
        o.listen = applied.listen;
        o.tlsPort = applied.tlsPort;
        o.tlsCertificate = applied.tlsCertificate;
        o.tlsKey = applied.tlsKey;
        o.tlsCa = applied.tlsCa;
        o.plainPort = applied.plainPort;
    }
    applied = o;
    return ok;
}

// The reference is to the stored options themselves, so its contents change with the next apply.
const AccessOptions& AppliedAccessOptions() { return applied; }

bool IsHostName(const std::string& text) {
    // A colon is not among the characters, so a name with a port, such as "host:8080", is refused.
    return !text.empty() && text.size() <= 253 && text.front() != '-' && text.front() != '.' &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") == std::string::npos;
}

bool WriteAccessOptions(const AccessOptions& o, std::string& error) {
    std::ostringstream text;
    text << "# Who may print and how peers reach the service (velmora config listen|tls|allow|deny).\n";
    if (!o.listen.empty()) text << "listen " << o.listen << "\n";
    text << "max-per-peer " << o.maxPerPeer << "\n";
    // Without a TLS port the certificate, key and CA names are not written either.
    if (!o.tlsPort.empty()) {
        text << "tls-port " << o.tlsPort << "\ntls-cert " << o.tlsCertificate << "\ntls-key " << o.tlsKey << "\n";
        if (!o.tlsCa.empty()) text << "tls-ca " << o.tlsCa << "\n";
    }
    if (!o.plainPort) text << "plain off\n";
    if (!o.webPort.empty()) text << "web-port " << o.webPort << "\nweb-listen " << o.webListen << "\n";
    if (!o.webPassword.empty()) text << "web-password " << o.webPassword << "\n";
    for (const std::string& name : o.webNames) text << "web-name " << name << "\n";
    for (const auto& [called, callers] : o.allowed)
        for (const std::string& caller : callers) text << "allow " << called << " " << caller << "\n";
    return WriteSettingsFile(kFileName, text.str(), error);
}

}  // namespace velmora
