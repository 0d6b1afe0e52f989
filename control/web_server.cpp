/*
 * Serves the status page over HTTP or HTTPS and lets administrators reprint, retry and discard
 * films from it. A request enters State::Answer, which checks the Host name, then the right to
 * read, and then picks a route by path and method; the POST routes pass ActionRefused before they
 * do anything. Start builds a whole new State, and the server's handler refers to it until Stop
 * has ended the server. FollowWebSettings compares the wanted settings with the running ones and
 * starts, restarts or stops the page.
 */
#include "web_server.h"

#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unistd.h>

#include "access_options.h"
#include "folder_files.h"
#include "hex_text.h"
#include "http_server.h"
#include "job_list.h"
#include "log_line.h"
#include "login_guard.h"
#include "number_text.h"
#include "palisandervox.h"
#include "shown_text.h"
#include "tls_socket.h"
#include "web_metrics.h"
#include "web_pages.h"
#include "web_password.h"

namespace velmora {
namespace {

// Decodes the credentials of a Basic authorization. Anything malformed, empty or longer than 1024
// characters gives an empty string, which has no colon and so counts as a wrong password.
std::string Base64Decoded(const std::string& text) {
    if (text.empty() || text.size() > 1024 || text.size() % 4) return {};
    std::string out(text.size() / 4 * 3, '\0');
    // EVP_DecodeBlock writes three bytes for four characters and counts the padding as zero bytes.
    // For "YTo=" it returns 3; the one '=' takes that down to 2, which leaves "a:".
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return {};
    size_t size = size_t(n);
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;  // the padding's zero bytes
    out.resize(size);
    return out;
}

void Text(HttpResponse& res, int status, const std::string& text) {
    res.status = status;
    res.SetContent(text + "\n", "text/plain; charset=utf-8");
}

// An HTML page as the answer (not to be confused with Html(), which escapes a text).
void HtmlAnswer(HttpResponse& res, const std::string& page, int status = 200) {
    res.status = status;
    res.SetContent(page, "text/html; charset=utf-8");
}

std::string LowerText(std::string text) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char can have
    // for bytes above 127.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The name of a Host header without its port and closing dot, in lower case.
std::string HostName(const std::string& header) {
    std::string host = header;
    // An IPv6 address in brackets is taken from between them, so "[::1]:8080" gives "::1".
    if (!host.empty() && host[0] == '[') {
        host = host.substr(1, host.find(']') - 1);
    } else if (host.find(':') == host.rfind(':')) {
        host = host.substr(0, host.find(':'));
    }
    if (!host.empty() && host.back() == '.') host.pop_back();
    return LowerText(host);
}

// The names this machine goes by: localhost, its host name and its full
// name. A page asked for under any other name was reached through a name
// that someone else's DNS points here (DNS rebinding), and is not served.
std::set<std::string> MachineNames() {
    std::set<std::string> names = {"localhost"};
    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the name even if it
    // was cut. On failure "localhost" remains as the only name.
    if (::gethostname(host, sizeof host - 1) != 0) return names;
    names.insert(LowerText(host));
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // The full name is an addition: if the lookup fails, the short host name is still served.
    if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
        for (const addrinfo* a = found; a; a = a->ai_next)
            if (a->ai_canonname) names.insert(LowerText(a->ai_canonname));
        ::freeaddrinfo(found);
    }
    return names;
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A socket that takes both IPv4 and IPv6 can report an IPv4 peer as ::ffff:127.0.0.1. The IPv4
    // part begins at byte 12.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// All that one run of the page needs. Settings, names, token and routes are filled in before the
// server starts and are only read afterwards, so they need no lock; the set of verified passwords
// changes while requests are served and is used under lock.
struct StatusPage::State {
    WebSettings settings;
    HttpServer server;
    std::set<std::string> names;  // the Host names served (numeric addresses are served as well)
    std::string token;  // the forms' token: a page of this process was read
    std::mutex lock;
    std::set<std::string> verified;  // digests of passwords found right, so that each is derived once
    // One password derivation at a time, whoever asks: guessers from many
    // addresses take one core at most, never the DICOM service's both.
    std::mutex deriving;
    LoginGuard guard;

    enum class Password { Right, Wrong, LockedOut };
    // Checks a password in order of cost: the plain limits, the lockout, the digests already found
    // right, and last the slow derivation. Just a failed derivation is reported to the guard as a
    // failure, so an empty or overlong password does not count towards a lockout.
    Password PasswordOf(const HttpRequest& req, const std::string& password) {
        if (settings.passwordHash.empty() || password.empty() || password.size() > 256) return Password::Wrong;
        // This comes before the look at the known digests, so a locked-out address is turned away
        // even with the right password.
        if (guard.LockedFor(req.peer).count() > 0) return Password::LockedOut;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        // The set holds digests, so the password itself does not stay in memory with it.
        SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
        const std::string key = HexText(digest);
        {
            // The lock is released before the derivation starts. Readers whose password is already
            // known then do not wait behind someone else's slow check.
            std::lock_guard held(lock);
            if (verified.count(key)) return Password::Right;
        }
        bool right;
        {
            std::lock_guard one(deriving);
            right = WebPasswordMatches(settings.passwordHash, password);
        }
        if (!right) {
            guard.Failed(req.peer);
            return Password::Wrong;
        }
        guard.Succeeded(req.peer);
        std::lock_guard held(lock);
        // The set stops growing at 16 entries. A right password that finds no room still works,
        // but is derived again at each request.
        if (verified.size() < 16) verified.insert(key);
        return Password::Right;
    }

    std::string LockedOutText(const HttpRequest& req, PageLanguage l = PageLanguage::English) {
        return Say(l, "too many wrong passwords from %1: try again in %2 s", {req.peer, std::to_string(guard.LockedFor(req.peer).count())});
    }

    // From this machine a page needs nothing; from another, the password.
    Password MayRead(const HttpRequest& req) {
        // The peer's address decides, not the Host header, which the client writes itself.
        if (IsLoopbackAddress(req.peer)) return Password::Right;
        const std::string& authorization = req.Header("authorization");
        if (authorization.rfind("Basic ", 0) != 0) return Password::Wrong;
        const std::string pair = Base64Decoded(authorization.substr(6));
        const size_t colon = pair.find(':');
        // The user name is ignored, and the password is all that follows the first colon, further
        // colons included: "admin:a:b" gives "a:b".
        return colon == std::string::npos ? Password::Wrong : PasswordOf(req, pair.substr(colon + 1));
    }

    bool HostServed(const HttpRequest& req) const {
        const std::string host = HostName(req.Header("host"));
        // A numeric address needs no DNS, so nobody else's name can lead to it. A request without
        // a Host header is let through as well; the password check still follows.
        return req.Header("host").empty() || IsNumericAddress(host) || names.count(host) > 0;
    }

    // An action's request: from the page's own origin, with its token and
    // the password in its body; the refusal's status and reason otherwise.
    std::optional<std::pair<int, std::string>> ActionRefused(const HttpRequest& req, const HttpParameters& form) {
        const PageLanguage l = LanguageOf(req.Header("accept-language"));
        const auto refused = [&](int status, const char* why) { return std::pair{status, Say(l, why)}; };
        const std::string scheme = settings.certificate.empty() ? "http://" : "https://";
        const std::string& origin = req.Header("origin");
        // Origin and Sec-Fetch-Site are tested only when they are sent, as not every client sends
        // them. The token and the password are asked for in any case.
        if (!origin.empty() && origin != scheme + req.Header("host")) return refused(403, "a request from another origin");
        const std::string& site = req.Header("sec-fetch-site");
        if (!site.empty() && site != "same-origin") return refused(403, "a request from another site");
        // An address is kept in logs and in the browser's history.
        if (ParametersOf(req.query).count("password")) return refused(400, "the password goes in the form's body, never in the address");
        const auto token = form.find("token");
        // The token is drawn anew at each start of the page, so a form loaded before a restart is
        // refused until its page is loaded again. The local variable hides the member, hence
        // this->token.
        if (token == form.end() || token->second != this->token) return refused(403, "the page's token is missing or old");
        if (settings.passwordHash.empty()) return refused(403, "no password is set (velmora config web-password)");
        const auto password = form.find("password");
        // The password comes last on purpose: a request that fails on origin or token costs no
        // derivation and cannot lock out the address it came from. A missing field counts as an
        // empty password, which is wrong.
        switch (PasswordOf(req, password == form.end() ? "" : password->second)) {
        case Password::Right: return std::nullopt;
        case Password::Wrong: return refused(403, "the password is wrong");
        case Password::LockedOut: return std::pair{429, LockedOutText(req, l)};
        }
        return std::nullopt;
    }

    PageActions Actions(const std::string& notice = {}) const {
        // The first value is PageActions::allowed: with no password set, the pages show a hint
        // where their forms would be.
        return {!settings.passwordHash.empty(), token, notice};
    }

    // One page or action. The path has to match as a whole, and its groups, such as a job's
    // number, reach the answer through the match.
    struct Route {
        const char* method;
        std::regex path;
        std::function<void(const HttpRequest&, const std::smatch&, HttpResponse&)> answer;
    };
    std::vector<Route> routes;
    void Routes();
    void Answer(const HttpRequest& req, HttpResponse& res);
};

void StatusPage::State::Answer(const HttpRequest& req, HttpResponse& res) {
    // Set before the first check, so that refusals carry these headers too. The policy permits no
    // inline script or style, which is why the pages link to /page.js and /style.css; new markup
    // must keep to that.
    res.SetHeader("Content-Security-Policy",
                  "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; "
                  "frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.SetHeader("Referrer-Policy", "same-origin");
    res.SetHeader("Cache-Control", "no-store");
    if (!HostServed(req)) return Text(res, 421, "the status page is not served under the name " + HostName(req.Header("host")));
    // The health check is open to other machines without a password, so a supervisor can ask for
    // it. The Host test above still applies to it.
    if (req.path != "/healthz") {
        switch (MayRead(req)) {
        case Password::Right: break;
        case Password::LockedOut: return Text(res, 429, LockedOutText(req));
        case Password::Wrong:
            // This header makes a browser ask for the password and send the request again.
            res.SetHeader("WWW-Authenticate", "Basic realm=\"Velmora\", charset=\"UTF-8\"");
            return Text(res, 401, "the status page asks for the administrators' password from another machine");
        }
    }
    // HEAD finds its page through the GET routes, as no route is listed for it.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    bool pathKnown = false;
    for (const Route& route : routes) {
        std::smatch match;
        if (!std::regex_match(req.path, match, route.path)) continue;
        // The search goes on after a path that fits with another method, since the same path may
        // be listed again further down.
        pathKnown = true;
        if (method == route.method) return route.answer(req, match, res);
    }
    // Only methods other than GET and POST get a 405. A GET of /spool/retry, a path known for POST
    // alone, ends in the 404 below.
    if (pathKnown && method != "GET" && method != "POST") return Text(res, 405, "the page does not take this method");
    Text(res, 404, "no such page");
}

// Fills the table that Answer searches. The lambdas keep a pointer to this State, which is sound
// because the table is a member of it and goes with it. Start must call this before the server
// runs, as requests read the table without a lock.
void StatusPage::State::Routes() {
    const auto get = [this](const char* path, auto answer) { routes.push_back({"GET", std::regex(path), answer}); };
    const auto post = [this](const char* path, auto answer) { routes.push_back({"POST", std::regex(path), answer}); };
    const auto language = [](const HttpRequest& req) { return LanguageOf(req.Header("accept-language")); };
    get("/", [this, language](const HttpRequest& req, const std::smatch&, HttpResponse& res) { HtmlAnswer(res, ServicePage(language(req))); });
    get("/printers", [this, language](const HttpRequest& req, const std::smatch&, HttpResponse& res) { HtmlAnswer(res, PrintersPage(language(req))); });
    get("/spool", [this, language](const HttpRequest& req, const std::smatch&, HttpResponse& res) { HtmlAnswer(res, SpoolPage(language(req), Actions())); });
    get("/log", [this, language](const HttpRequest& req, const std::smatch&, HttpResponse& res) { HtmlAnswer(res, LogPage(language(req))); });
    get("/jobs", [this, language](const HttpRequest& req, const std::smatch&, HttpResponse& res) {
        JobFilter filter;
        filter.limit = 50;
        const HttpParameters query = ParametersOf(req.query);
        // A missing or empty "before" gives the first page. Anything that is not a number in range
        // is answered with 400, so a mistyped link does not silently show the wrong films.
        if (const auto before = query.find("before"); before != query.end() && !before->second.empty()) {
            const auto id = DigitsNumber(before->second, 0, INT64_MAX);
            if (!id) return Text(res, 400, "before takes a job ID");
            filter.before = *id;
        }
        HtmlAnswer(res, JobsPage(language(req), filter));
    });
    get(R"(/jobs/(\d{1,18}))", [this, language](const HttpRequest& req, const std::smatch& m, HttpResponse& res) {
        // The pattern admits 18 digits at most, so the largest number is 999999999999999999. That
        // fits into 64 bits, and std::stoll cannot throw here.
        const auto page = JobPage(language(req), std::stoll(m[1]), Actions());
        if (!page) return Text(res, 404, "no such job");
        HtmlAnswer(res, *page);
    });
    get(R"(/films/(\d{1,18})(-small)?\.png)", [](const HttpRequest&, const std::smatch& m, HttpResponse& res) {
        std::string error;
        const vx::FileHandle folder = vx::OpenFolderIn(KeptFilmsFolder(), false, error);
        // The file's name is made from the number and the choice of size alone; no text of the
        // request becomes part of a path. "/films/7-small.png" asks for the small picture of job
        // 7.
        const std::string name = KeptPictureName(std::stoll(m[1]), m[2].length() > 0);
        // At most 16 << 20 bytes, 16 MiB, are asked for. A missing folder, an unreadable file and
        // an empty one all end in the same 404.
        const auto png = folder.valid() ? vx::ReadFileIn(folder.get(), name, 16 << 20, error) : std::nullopt;
        if (!png || png->empty()) return Text(res, 404, "no picture of this film");
        res.SetHeader("Cache-Control", "private, max-age=3600");
        res.SetContent(std::string(png->begin(), png->end()), "image/png");
    });
    get("/style.css", [](const HttpRequest&, const std::smatch&, HttpResponse& res) { res.SetContent(kPageStyle, "text/css; charset=utf-8"); });
    get("/page.js", [](const HttpRequest&, const std::smatch&, HttpResponse& res) {
        res.SetContent(kPageScript, "text/javascript; charset=utf-8");
    });
    get("/metrics", [](const HttpRequest&, const std::smatch&, HttpResponse& res) {
        res.SetContent(MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
    });
    get("/healthz", [](const HttpRequest&, const std::smatch&, HttpResponse& res) {
        // Healthy means that the service's own listening socket is open; that this page answers is
        // not enough. A supervisor can go by the status alone, 200 or 503.
        const bool up = ListeningSocket() >= 0;
        Text(res, up ? 200 : 503, up ? "ok" : "the service does not listen");
    });
    post(R"(/jobs/(\d{1,18})/reprint)", [this, language](const HttpRequest& req, const std::smatch& m, HttpResponse& res) {
        const PageLanguage l = language(req);
        const HttpParameters form = ParametersOf(req.body);
        // The check stands before the form's values are used, so a refused request changes
        // nothing. The notice links back to the list of films.
        if (const auto refused = ActionRefused(req, form))
            return HtmlAnswer(res, NoticePage(l, Say(l, "Refused"), refused->second, "/jobs"), refused->first);
        const int64_t id = std::stoll(m[1]);
        const auto field = [&form](const char* name) {
            const auto it = form.find(name);
            return it == form.end() ? std::string() : it->second;
        };
        const std::string copies = field("copies");
        // An empty field becomes 0, for "no number given", which is passed on as it is. A typed 0
        // is refused, because the allowed range starts at 1.
        const auto count = copies.empty() ? std::optional<int64_t>(0) : DigitsNumber(copies, 1, 99);
        if (!count)
            return HtmlAnswer(res, NoticePage(l, Say(l, "Refused"), Say(l, "copies is a number from 1 to 99"), "/jobs/" + std::to_string(id)), 400);
        char why[512] = {};
        const int64_t again = ReprintFilm(id, field("printer").c_str(), int32_t(*count), why, sizeof why);
        // ReprintFilm reports failure by a job number of 0, with the reason in why, and the reader
        // gets it as a 409. On success it is the new job's number, to which the last notice links.
        if (again == 0) return HtmlAnswer(res, NoticePage(l, Say(l, "Not printed"), why, "/jobs/" + std::to_string(id)), 409);
        // Logged once the reprint has its job number, with the client's address, so that the log
        // shows where an action came from. The copies are named only if a number was given.
        LogLine("job " + std::to_string(id) + " printed again as job " + std::to_string(again) +
                (*count > 0 ? ", " + std::to_string(*count) + " copies" : "") + " from the status page (by the client " + req.peer + ")");
        HtmlAnswer(res, NoticePage(l, Say(l, "Printed again"), Say(l, "Job %1 prints again as job %2.", {std::to_string(id), std::to_string(again)}),
                             "/jobs/" + std::to_string(again)));
    });
    // Retry and discard differ in the function called and in their texts, so one body serves both.
    // The flag is captured by value because the loop variable is gone when a request arrives.
    for (const bool retry : {true, false}) {
        post(retry ? "/spool/retry" : "/spool/discard", [this, language, retry](const HttpRequest& req, const std::smatch&, HttpResponse& res) {
            const PageLanguage l = language(req);
            const HttpParameters form = ParametersOf(req.body);
            if (const auto refused = ActionRefused(req, form))
                return HtmlAnswer(res, NoticePage(l, Say(l, "Refused"), refused->second, "/spool"), refused->first);
            const auto it = form.find("name");
            // A missing name becomes an empty string and is left to the spool function to judge; a
            // refusal comes back as its reason with a 409.
            const std::string name = it == form.end() ? "" : it->second;
            char why[512] = {};
            if (!(retry ? RetryHeldFilm : DiscardFilm)(name.c_str(), why, sizeof why))
                return HtmlAnswer(res, NoticePage(l, Say(l, "Not done"), why, "/spool"), 409);
            // The name was sent by the client, so it goes through ShownText, limited to 200,
            // before it enters the log.
            LogLine("film " + ShownText(name, 200) + (retry ? " put back to wait in the spool" : " discarded from the spool") +
                    " from the status page (by the client " + req.peer + ")");
            HtmlAnswer(res, SpoolPage(l, Actions(Say(l, retry ? "%1 waits in the spool again" : "%1 is discarded", {name}))));
        });
    }
}

StatusPage::StatusPage() = default;
// Stopping here ends the server before its State is destroyed.
StatusPage::~StatusPage() { Stop(); }

// Starts the page with these settings and gives nothing on success, or the reason it failed. A
// page already running is stopped first, so its port is free for the new one; if the start then
// fails, no page is served.
std::optional<std::string> StatusPage::Start(const WebSettings& settings) {
    Stop();
    auto state = std::make_unique<State>();
    state->settings = settings;
    unsigned char random[24];
    RAND_bytes(random, sizeof random);
    // The 24 bytes become 48 hex digits, which need no escaping in a form.
    state->token = HexText(random);
    state->names = MachineNames();
    // Configured names go through the same HostName as the Host header, so "Print1.Example." and
    // "print1.example" compare as equal.
    for (const std::string& name : settings.names) state->names.insert(HostName(name));
    vx::TlsServerPtr tls;
    if (!settings.certificate.empty()) {
        std::string error;
        tls = vx::NewTlsServer({settings.certificate, settings.key, {}}, error);
        if (!tls) return "the certificate and key of DICOM TLS cannot be used for the status page: " + error;
    }
    state->Routes();
    // The handler refers to the State itself, not to the local pointer. Moving the pointer into
    // state_ leaves the object where it is, so requests may arrive even before that move.
    State& s = *state;
    if (const auto error = s.server.Start(settings.address, settings.port, tls,
                                          [&s](const HttpRequest& req, HttpResponse& res) { s.Answer(req, res); }))
        return error;
    state_ = std::move(state);
    return std::nullopt;
}

void StatusPage::Stop() {
    if (!state_) return;
    // The server has to stop before the State is freed, because its handler works on that State.
    state_->server.Stop();
    state_.reset();
}

bool StatusPage::serving() const { return state_ != nullptr; }
const WebSettings& StatusPage::settings() const {
    // Gives callers something to refer to while no page runs; the reference to a running page's
    // settings ends with Stop.
    static const WebSettings none;
    return state_ ? state_->settings : none;
}

// Works out the page's settings from the access options. There are two ways to get nothing: with
// refusal untouched no page is wanted, and with a reason in it the page must not be served as
// configured. The caller passes in an empty refusal to tell them apart.
std::optional<WebSettings> WebSettingsOf(const AccessOptions& access, std::string& refusal) {
    if (access.webPort.empty()) return std::nullopt;
    WebSettings settings{access.webPort, access.webListen, {}, {}, access.webPassword, access.webNames};
    // The page shares the certificate of DICOM TLS, and only while that has a port. Without it
    // both names stay empty, which means plain HTTP everywhere in this code.
    if (!access.tlsPort.empty()) {
        settings.certificate = BesideConfiguration(access.tlsCertificate);
        settings.key = BesideConfiguration(access.tlsKey);
    }
    // Another machine would send the password: never in the clear, and
    // never to a page that has none to ask for.
    if (!IsLoopbackAddress(settings.address) && settings.certificate.empty()) {
        refusal = "the status page on " + settings.address + " needs DICOM TLS set up (velmora config tls): its "
                  "password would cross the network in the clear";
        return std::nullopt;
    }
    if (!IsLoopbackAddress(settings.address) && settings.passwordHash.empty()) {
        refusal = "the status page on " + settings.address + " needs a password (velmora config web-password)";
        return std::nullopt;
    }
    return settings;
}

void FollowWebSettings(StatusPage& page, const AccessOptions& access) {
    std::string refusal;
    const std::optional<WebSettings> wanted = WebSettingsOf(access, refusal);
    // Equal settings leave the running page alone. A restart would draw a new token, making open
    // forms stale, and forget the verified passwords and the lockouts.
    if (wanted && page.serving() && page.settings() == *wanted) return;
    if (!wanted && !page.serving() && refusal.empty()) return;
    const bool was = page.serving();
    // The old page ends before the refusal is looked at, so a change to settings that are refused
    // does not leave the page running under the former ones.
    page.Stop();
    if (!refusal.empty()) return LogNotice(refusal + "; it is not served");
    if (!wanted) {
        if (was) LogLine("the status page is no longer served");
        return;
    }
    if (const auto error = page.Start(*wanted)) return LogNotice("the status page is not served: " + *error);
    LogLine("status page on " + page.Address() + (wanted->passwordHash.empty() ? " (no password set: no actions)" : ""));
}

std::string StatusPage::Address() const {
    if (!state_) return {};
    const std::string& a = state_->settings.address;
    const std::string host = a.find(':') != std::string::npos ? "[" + a + "]" : a;
    return (state_->settings.certificate.empty() ? "http://" : "https://") + host + ":" + state_->settings.port + "/";
}

}  // namespace velmora
