#include "web_server.h"

#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <httplib.h>

#include "access_options.h"
#include "folder_files.h"
#include "hex_text.h"
#include "job_list.h"
#include "number_text.h"
#include "log_line.h"
#include "palisandervox.h"
#include "web_metrics.h"
#include "web_pages.h"
#include "web_password.h"

namespace velmora {
namespace {

// Bounds on what a client may send or hold: no request of the page needs
// more. A client that sends its request slower than a byte every read
// timeout is cut; each one slower than that holds a worker meanwhile.
constexpr size_t kMostBody = 16 * 1024;
constexpr int kWorkers = 32;
constexpr time_t kReadSeconds = 5;

std::string Base64Decoded(const std::string& text) {
    if (text.empty() || text.size() > 1024 || text.size() % 4) return {};
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return {};
    size_t size = size_t(n);
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;  // the padding's zero bytes
    out.resize(size);
    return out;
}

void Text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

struct StatusPage::State {
    WebSettings settings;
    std::unique_ptr<httplib::Server> server;
    std::string token;  // the forms' token: a page of this process was read
    std::mutex lock;
    std::set<std::string> verified;  // digests of passwords found right, so that each is derived once

    bool PasswordRight(const std::string& password) {
        if (settings.passwordHash.empty() || password.empty() || password.size() > 256) return false;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
        const std::string key = HexText(digest);
        {
            std::lock_guard guard(lock);
            if (verified.count(key)) return true;
        }
        if (!WebPasswordMatches(settings.passwordHash, password)) return false;
        std::lock_guard guard(lock);
        if (verified.size() < 16) verified.insert(key);
        return true;
    }

    // From this machine a page needs nothing; from another, the password.
    bool MayRead(const httplib::Request& req) {
        if (IsLoopbackAddress(req.remote_addr)) return true;
        const std::string authorization = req.get_header_value("Authorization");
        if (authorization.rfind("Basic ", 0) != 0) return false;
        const std::string pair = Base64Decoded(authorization.substr(6));
        const size_t colon = pair.find(':');
        return colon != std::string::npos && PasswordRight(pair.substr(colon + 1));
    }

    // An action's request: from the page's own origin, with its token and
    // the password; the refusal's reason otherwise.
    std::optional<std::string> ActionRefused(const httplib::Request& req) {
        const std::string scheme = settings.certificate.empty() ? "http://" : "https://";
        const std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin != scheme + req.get_header_value("Host")) return "a request from another origin";
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin") return "a request from another site";
        if (!req.has_param("token") || req.get_param_value("token") != token) return "the page's token is missing or old";
        if (settings.passwordHash.empty()) return "no password is set (velmora config web-password)";
        if (!PasswordRight(req.get_param_value("password"))) return "the password is wrong";
        return std::nullopt;
    }

    PageActions Actions(const std::string& notice = {}) const {
        return {!settings.passwordHash.empty(), token, notice};
    }

    void Routes();
};

void StatusPage::State::Routes() {
    httplib::Server& s = *server;
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; "
                       "frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "same-origin");
        res.set_header("Cache-Control", "no-store");
        if (req.path == "/healthz" || MayRead(req)) return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("WWW-Authenticate", "Basic realm=\"Velmora\", charset=\"UTF-8\"");
        Text(res, 401, "the status page asks for the administrators' password from another machine");
        return httplib::Server::HandlerResponse::Handled;
    });
    const auto html = [](httplib::Response& res, const std::string& page, int status = 200) {
        res.status = status;
        res.set_content(page, "text/html; charset=utf-8");
    };
    s.Get("/", [html](const httplib::Request&, httplib::Response& res) { html(res, ServicePage()); });
    s.Get("/printers", [html](const httplib::Request&, httplib::Response& res) { html(res, PrintersPage()); });
    s.Get("/spool", [this, html](const httplib::Request&, httplib::Response& res) { html(res, SpoolPage(Actions())); });
    s.Get("/log", [html](const httplib::Request&, httplib::Response& res) { html(res, LogPage()); });
    s.Get("/jobs", [html](const httplib::Request& req, httplib::Response& res) {
        JobFilter filter;
        filter.limit = 50;
        const std::string before = req.get_param_value("before");
        if (!before.empty()) {
            const auto id = DigitsNumber(before, 0, INT64_MAX);
            if (!id) return Text(res, 400, "before takes a job ID");
            filter.before = *id;
        }
        html(res, JobsPage(filter));
    });
    s.Get(R"(/jobs/(\d{1,18}))", [this, html](const httplib::Request& req, httplib::Response& res) {
        const auto page = JobPage(std::stoll(req.matches[1]), Actions());
        if (!page) return Text(res, 404, "no such job");
        html(res, *page);
    });
    s.Get(R"(/films/(\d{1,18})(-small)?\.png)", [](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        const vx::FileHandle folder = vx::OpenFolderIn(KeptFilmsFolder(), false, error);
        const std::string name = KeptPictureName(std::stoll(req.matches[1]), req.matches[2].length() > 0);
        const auto png = folder.valid() ? vx::ReadFileIn(folder.get(), name, 16 << 20, error) : std::nullopt;
        if (!png) return Text(res, 404, "no picture of this film");
        res.set_header("Cache-Control", "private, max-age=3600");
        res.set_content(reinterpret_cast<const char*>(png->data()), png->size(), "image/png");
    });
    s.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kPageStyle, "text/css; charset=utf-8");
    });
    s.Get("/page.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kPageScript, "text/javascript; charset=utf-8");
    });
    s.Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
    });
    s.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
        const bool up = ListeningSocket() >= 0;
        Text(res, up ? 200 : 503, up ? "ok" : "the service does not listen");
    });
    s.Post(R"(/jobs/(\d{1,18})/reprint)", [this, html](const httplib::Request& req, httplib::Response& res) {
        if (const auto refused = ActionRefused(req)) return html(res, NoticePage("Refused", *refused, "/jobs"), 403);
        const int64_t id = std::stoll(req.matches[1]);
        const std::string copies = req.get_param_value("copies");
        const auto count = copies.empty() ? std::optional<int64_t>(0) : DigitsNumber(copies, 1, 99);
        if (!count)
            return html(res, NoticePage("Refused", "copies is a number from 1 to 99", "/jobs/" + std::to_string(id)), 400);
        char why[512] = {};
        const int64_t again = ReprintFilm(id, req.get_param_value("printer").c_str(), int32_t(*count), why, sizeof why);
        if (again == 0) return html(res, NoticePage("Not printed", why, "/jobs/" + std::to_string(id)), 409);
        html(res, NoticePage("Printed again", "Job " + std::to_string(id) + " prints again as job " + std::to_string(again) + ".",
                             "/jobs/" + std::to_string(again)));
    });
    for (const bool retry : {true, false}) {
        s.Post(retry ? "/spool/retry" : "/spool/discard", [this, html, retry](const httplib::Request& req, httplib::Response& res) {
            if (const auto refused = ActionRefused(req)) return html(res, NoticePage("Refused", *refused, "/spool"), 403);
            const std::string name = req.get_param_value("name");
            char why[512] = {};
            if (!(retry ? RetryHeldFilm : DiscardFilm)(name.c_str(), why, sizeof why))
                return html(res, NoticePage("Not done", why, "/spool"), 409);
            html(res, SpoolPage(Actions(name + (retry ? " waits in the spool again" : " is discarded"))));
        });
    }
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const char* says = res.status == 404   ? "no such page"
                           : res.status == 413 ? "the request is larger than any the page takes"
                           : res.status == 414 ? "the address is longer than any the page has"
                           : res.status == 405 ? "the page does not take this method"
                                               : "the request cannot be answered";
        Text(res, res.status, says);
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Text(res, 500, "the page could not be made");
    });
}

StatusPage::StatusPage() = default;
StatusPage::~StatusPage() { Stop(); }

std::optional<std::string> StatusPage::Start(const WebSettings& settings) {
    Stop();
    auto state = std::make_unique<State>();
    state->settings = settings;
    unsigned char random[24];
    RAND_bytes(random, sizeof random);
    state->token = HexText(random);
    if (!settings.certificate.empty()) {
        auto secure = std::make_unique<httplib::SSLServer>(settings.certificate.c_str(), settings.key.c_str());
        if (!secure->is_valid()) return "the certificate and key of DICOM TLS cannot be used for the status page";
        state->server = std::move(secure);
    } else {
        state->server = std::make_unique<httplib::Server>();
    }
    httplib::Server& s = *state->server;
    s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    s.set_read_timeout(kReadSeconds, 0);
    s.set_write_timeout(kReadSeconds, 0);
    s.set_keep_alive_timeout(kReadSeconds);
    s.set_keep_alive_max_count(50);
    s.set_payload_max_length(kMostBody);
    state->Routes();
    const int port = std::stoi(settings.port);
    if (!s.bind_to_port(settings.address, port))
        return "cannot listen on port " + settings.port + " of " + settings.address + ": " + std::strerror(errno);
    state_ = std::move(state);
    thread_ = std::thread([server = state_->server.get()] { server->listen_after_bind(); });
    return std::nullopt;
}

void StatusPage::Stop() {
    if (!state_) return;
    state_->server->stop();
    if (thread_.joinable()) thread_.join();
    state_.reset();
}

bool StatusPage::serving() const { return state_ != nullptr; }
const WebSettings& StatusPage::settings() const {
    static const WebSettings none;
    return state_ ? state_->settings : none;
}

std::optional<WebSettings> WebSettingsOf(const AccessOptions& access, std::string& refusal) {
    if (access.webPort.empty()) return std::nullopt;
    WebSettings settings{access.webPort, access.webListen, {}, {}, access.webPassword};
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
    if (wanted && page.serving() && page.settings() == *wanted) return;
    if (!wanted && !page.serving() && refusal.empty()) return;
    const bool was = page.serving();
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
