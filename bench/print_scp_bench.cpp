// The same print session against any print SCP, timed from the client:
// per-request round trips and whole sessions, 2x2 films of 256x256 8-bit
// and of 2048x2048 12-bit images. Ours is also driven as many DICOM stacks
// drive an SCP: Nagle's algorithm left on, and a request's command and data
// set written with two sends.
// Ours is timed over DICOM TLS as well (TLS 1.3, the session's bytes
// relayed through a local socket pair, as the figures of a TLS client).
// Then ours prints 100 films on one association with the Print Job SOP
// Class (its events answered) and without it: what the jobs and their
// events cost.
//   print_scp_bench HOST PORT AE [tls]   one SCP (over DICOM TLS)
//   print_scp_bench                ours (plain and TLS) and DCMTK's dcmprscp, started here, side by side
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/ssl.h>

#include "dimse_builder.h"
#include "server_process.h"
#include "tls_socket.h"

namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

struct Response {
    std::map<uint32_t, Bytes> command;
    Bytes dataSet;
};

// N-EVENT-REPORTs the SCP sent and we answered.
int eventsAnswered = 0;

// One response: its command, and its data set PDUs up to the last fragment.
// An N-EVENT-REPORT-RQ of the SCP on the way is answered Success.
bool ReadResponse(int fd, Response& r) {
    for (;;) {
        const Bytes command = ReadPdu(fd, 60000);
        if (command.size() < 12) return false;
        r.command = Elements(Fragment(command));
        r.dataSet.clear();
        const auto type = r.command.find(T(0, 0x0800));
        if (type != r.command.end() && type->second != U16(0x0101)) {
            for (;;) {
                const Bytes pdu = ReadPdu(fd, 60000);
                if (pdu.size() < 12) return false;
                r.dataSet.insert(r.dataSet.end(), pdu.begin() + 12, pdu.end());
                if (pdu[11] & 0x02) break;
            }
        }
        if (r.command[T(0, 0x0100)] != U16(0x0100)) return true;
        const Bytes answer = CommandSet({{T(0, 0x0002), r.command[T(0, 0x0002)]}, {T(0, 0x0100), U16(0x8100)},
                                         {T(0, 0x0120), r.command[T(0, 0x0110)]}, {T(0, 0x0800), U16(0x0101)},
                                         {T(0, 0x0900), U16(0)}, {T(0, 0x1000), r.command[T(0, 0x1000)]}});
        if (!SendBytes(fd, PData(command[10], 0x03, answer))) return false;
        ++eventsAnswered;
    }
}

std::string Value(const Response& r, uint32_t tag) {
    const auto it = r.command.find(tag);
    if (it == r.command.end()) return {};
    std::string v(it->second.begin(), it->second.end());
    while (!v.empty() && (v.back() == 0 || v.back() == ' ')) v.pop_back();
    return v;
}

// The largest PDU the SCP takes, from its A-ASSOCIATE-AC.
size_t MaxPdu(const Bytes& ac) {
    for (size_t at = 74; at + 4 <= ac.size();) {
        const size_t length = size_t(ac[at + 2]) << 8 | ac[at + 3];
        if (ac[at] == 0x50) {
            for (size_t sub = at + 4; sub + 8 <= at + 4 + length; sub += 4 + (size_t(ac[sub + 2]) << 8 | ac[sub + 3]))
                if (ac[sub] == 0x51) return size_t(ac[sub + 4]) << 24 | size_t(ac[sub + 5]) << 16 | size_t(ac[sub + 6]) << 8 | ac[sub + 7];
        }
        at += 4 + length;
    }
    return 16384;
}

struct Film {
    const char* name;
    ImageDescription image;
    Bytes pixels;
};

using Times = std::map<std::string, std::vector<double>>;

// How the client writes: all of a request in one send without delay, or
// as a naive client does (Nagle on, command and data set sent apart).
enum class Client { OneSend, NagleTwoSends };

int ConnectTo(const std::string& host, int port, Client client) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    if (client == Client::OneSend) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const bool connected = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) ::close(fd);
    return connected ? fd : -1;
}

// A TLS client to the port, whose plain side is a socket pair end: what
// the session writes there goes out encrypted, and the answers come back.
class TlsRelay {
public:
    TlsRelay(const std::string& host, int port) {
        context_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
        // A record without data (a session ticket) must not hold the relay in a read.
        SSL_CTX_clear_mode(context_, SSL_MODE_AUTO_RETRY);
        tcp_ = ConnectTo(host, port, Client::OneSend);
        int sv[2];
        if (tcp_ < 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, tcp_);
        if (SSL_connect(ssl_) != 1) {
            ::close(sv[0]);
            ::close(sv[1]);
            return;
        }
        plain_ = sv[0];
        relay_ = std::thread([this, inner = sv[1]] { Pump(inner); });
    }
    ~TlsRelay() {
        if (plain_ >= 0) ::shutdown(plain_, SHUT_RDWR);
        if (relay_.joinable()) relay_.join();
        if (plain_ >= 0) ::close(plain_);
        SSL_free(ssl_);
        if (tcp_ >= 0) ::close(tcp_);
        SSL_CTX_free(context_);
    }
    int fd() const { return plain_; }

private:
    void Pump(int inner) {
        uint8_t buffer[65536];
        pollfd waits[2] = {{inner, POLLIN, 0}, {tcp_, POLLIN, 0}};
        for (;;) {
            if (SSL_pending(ssl_) == 0 && ::poll(waits, 2, -1) <= 0) break;
            if (SSL_pending(ssl_) > 0 || (waits[1].revents & (POLLIN | POLLHUP))) {
                const int n = SSL_read(ssl_, buffer, sizeof buffer);
                if (n <= 0 && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) continue;
                if (n <= 0 || !SendBytes(inner, Bytes(buffer, buffer + n))) break;
                continue;
            }
            if (waits[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::recv(inner, buffer, sizeof buffer, 0);
                if (n <= 0 || SSL_write(ssl_, buffer, int(n)) != int(n)) break;
            }
        }
        ::close(inner);
    }
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int tcp_ = -1, plain_ = -1;
    std::thread relay_;
};

// One session; every round trip is added to `times` under its request's name.
// The CPU time the server process has had, in ms: its threads' run time
// (schedstat, in ns), a thread that has ended counted as last seen, so that
// the sum only grows; 0 for a server that is not a child of this bench.
double ServerCpu(pid_t server) {
    static std::map<pid_t, std::map<std::string, double>> seen;  // per server, per thread
    if (server <= 0) return 0;
    auto& threads = seen[server];
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) threads[task.path().filename().string()] = run;
    }
    double ns = 0;
    for (const auto& [thread, run] : threads) ns += run;
    return ns / 1e6;
}

bool Session(const std::string& host, int port, const std::string& ae, const Film& film, Client client, Times& times,
             bool tls = false, pid_t server = -1) {
    // The images' data sets, built before the clock.
    std::vector<Bytes> imageDataSets;
    for (uint16_t k = 0; k < 4; ++k) {
        ImageDescription image = film.image;
        image.position = uint16_t(k + 1);
        imageDataSets.push_back(ImageBoxDataSet(image, film.pixels));
    }
    const auto sessionStart = Clock::now();
    // The time the client waited on the server: every round trip of the session.
    double waited = 0;
    // The server's time of the session: the sum of its requests' (threads of
    // earlier sessions may end in between, so no difference over the whole).
    double sessionCpu = 0;
    std::unique_ptr<TlsRelay> relay = tls ? std::make_unique<TlsRelay>(host, port) : nullptr;
    const int fd = relay ? ::dup(relay->fd()) : ConnectTo(host, port, client);
    if (fd < 0) return false;
    Response r;
    const auto ask = [&](const std::string& what, const Bytes& command, const Bytes& dataSet = {}) {
        const Bytes whole = client == Client::OneSend ? Cat({command, dataSet}) : Bytes{};  // built before the clock
        const double cpu = ServerCpu(server);
        const auto start = Clock::now();
        const bool sent = client == Client::OneSend ? SendBytes(fd, whole)
                                                    : SendBytes(fd, command) && (dataSet.empty() || SendBytes(fd, dataSet));
        const bool answered = sent && ReadResponse(fd, r);
        times[what].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        waited += times[what].back();
        if (server > 0) {
            times["cpu " + what].push_back(ServerCpu(server) - cpu);
            sessionCpu += times["cpu " + what].back();
        }
        const auto status = r.command.find(T(0, 0x0900));
        const bool ok = answered && status != r.command.end() && status->second == U16(0);
        if (!ok) std::fprintf(stderr, "%s: %s\n", what.c_str(), answered ? "status not Success" : "no answer");
        return ok;
    };
    const Bytes rq = AssociateRq(ae, "BENCHSCU", RequestItems({{1, kGrayscalePrint}}));
    const double associateCpu = ServerCpu(server);
    const auto associateStart = Clock::now();
    bool ok = SendBytes(fd, rq);
    const Bytes ac = ReadPdu(fd, 60000);
    waited += std::chrono::duration<double, std::milli>(Clock::now() - associateStart).count();
    sessionCpu += ServerCpu(server) - associateCpu;
    ok = ok && !ac.empty() && ac[0] == 0x02;
    const size_t fragment = MaxPdu(ac) - 6;
    ok = ok && ask("N-GET printer", Request(0x0110, 1, kPrinter, "1.2.840.10008.5.1.1.17", false));
    ok = ok && ask("N-CREATE film session", Request(0x0140, 2, kFilmSession, "", true),
                   DataSetPdus(Cat({El(T(0x2000, 0x10), Str("1 ")), El(T(0x2000, 0x30), Str("PAPER ")),
                                    El(T(0x2000, 0x40), Str("MAGAZINE"))}), fragment));
    const std::string sessionUid = Value(r, T(0, 0x1000));
    ok = ok && ask("N-CREATE film box", Request(0x0140, 3, kFilmBox, "", true),
                   DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\2,2")), El(T(0x2010, 0x40), Str("PORTRAIT")),
                                    El(T(0x2010, 0x50), Str("8INX10IN")),
                                    Undefined(T(0x2010, 0x0500),
                                              Cat({Item(Cat({El(T(0x0008, 0x1150), UidValue(kFilmSession)),
                                                             El(T(0x0008, 0x1155), UidValue(sessionUid))})),
                                                   SequenceEnd()}))}), fragment));
    const std::string boxUid = Value(r, T(0, 0x1000));
    const auto imageBoxes = ReferencedInstances(r.dataSet);
    for (size_t k = 0; ok && k < 4 && k < imageBoxes.size(); ++k)
        ok = ask(std::string("N-SET ") + film.name, Request(0x0120, uint16_t(4 + k), kGrayImageBox, imageBoxes[k], true),
                 DataSetPdus(imageDataSets[k], fragment));
    ok = ok && imageBoxes.size() >= 4 && ask(std::string("N-ACTION ") + film.name, Request(0x0130, 8, kFilmBox, boxUid, false));
    ok = ok && ask("N-DELETE", Request(0x0150, 9, kFilmBox, boxUid, false));
    const double releaseCpu = ServerCpu(server);
    const auto start = Clock::now();
    ok = ok && SendBytes(fd, ReleaseRq()) && ReadPdu(fd, 60000) == ReleaseRp();
    times["release"].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    times[std::string("server time, session ") + film.name].push_back(waited + times["release"].back());
    if (server > 0) {
        // Read before the close: the connection's thread goes with it.
        times["cpu release"].push_back(ServerCpu(server) - releaseCpu);
        times[std::string("cpu session ") + film.name].push_back(sessionCpu + times["cpu release"].back());
    }
    ::close(fd);
    times[std::string("session ") + film.name].push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - sessionStart).count());
    return ok;
}

std::vector<Film> Films() {
    Bytes small(256 * 256), large(2048 * 2048 * 2);
    for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t(i / 256);
    for (size_t i = 0; i < large.size(); i += 2) {
        const uint16_t v = uint16_t((i / 2) % 4096);
        large[i] = uint8_t(v);
        large[i + 1] = uint8_t(v >> 8);
    }
    return {{"256x256 8-bit", {256, 256}, small}, {"2048x2048 12-bit", {2048, 2048, "MONOCHROME2", 16, 12}, large}};
}

// Medians of every request over `rounds` sessions of each film; empty on a failed session.
Times Measure(const std::string& host, int port, const std::string& ae, int rounds, Client client = Client::OneSend,
              bool tls = false, pid_t server = -1) {
    Times times;
    for (const Film& film : Films()) {
        for (int i = 0; i < rounds; ++i) {
            if (!Session(host, port, ae, film, client, times, tls, server)) {
                std::fprintf(stderr, "a session with %s:%d (%s) failed\n", host.c_str(), port, ae.c_str());
                return {};
            }
        }
    }
    return times;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One association printing `films` 1x1 films of a 256x256 8-bit image
// (film box, image, N-ACTION, N-DELETE each), with the Print Job SOP Class
// proposed or not; its wall time and the server's CPU time, in ms.
std::pair<double, double> PrintFilms(int port, const std::string& ae, int films, bool printJob, pid_t server) {
    const int fd = ConnectTo("127.0.0.1", port, Client::OneSend);
    if (fd < 0) return {};
    const double cpu = ServerCpu(server);
    const auto start = Clock::now();
    std::vector<ProposedContext> contexts = {{1, kGrayscalePrint}};
    if (printJob) contexts.push_back({3, kPrintJob});
    bool ok = SendBytes(fd, AssociateRq(ae, "BENCHSCU", RequestItems(contexts)));
    const Bytes ac = ReadPdu(fd, 60000);
    ok = ok && !ac.empty() && ac[0] == 0x02;
    const size_t fragment = MaxPdu(ac) - 6;
    const Film film = Films()[0];
    Response r;
    const auto ask = [&](const Bytes& request) {
        return SendBytes(fd, request) && ReadResponse(fd, r) && r.command[T(0, 0x0900)] == U16(0);
    };
    uint16_t id = 1;
    for (int i = 0; ok && i < films; ++i) {
        ok = ask(Cat({Request(0x0140, id++, kFilmBox, "", true), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")), fragment)}));
        const std::string box = Value(r, T(0, 0x1000));
        const auto images = ReferencedInstances(r.dataSet);
        ImageDescription image = film.image;
        image.position = 1;
        ok = ok && !images.empty() &&
             ask(Cat({Request(0x0120, id++, kGrayImageBox, images[0], true), DataSetPdus(ImageBoxDataSet(image, film.pixels), fragment)}));
        ok = ok && ask(Request(0x0130, id++, kFilmBox, box, false)) && ask(Request(0x0150, id++, kFilmBox, box, false));
    }
    ok = ok && SendBytes(fd, ReleaseRq());
    // Events of the last films may still come before the release's answer.
    for (Bytes pdu; ok && (pdu = ReadPdu(fd, 60000)).size() >= 10 && pdu != ReleaseRp();) {
        if (pdu[0] != 4) ok = false;
    }
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double used = ServerCpu(server) - cpu;
    ::close(fd);
    if (!ok) std::fprintf(stderr, "printing %d films%s failed\n", films, printJob ? " with print jobs" : "");
    return ok ? std::pair{wall, used} : std::pair{0.0, 0.0};
}

const char* const kRows[] = {"N-GET printer", "N-CREATE film session", "N-CREATE film box", "N-SET 256x256 8-bit",
                             "N-SET 2048x2048 12-bit", "N-ACTION 256x256 8-bit", "N-ACTION 2048x2048 12-bit",
                             "N-DELETE", "release",
                             "session 256x256 8-bit", "session 2048x2048 12-bit",
                             "server time, session 256x256 8-bit", "server time, session 2048x2048 12-bit"};

// DCMTK's print SCP on a port of its own, with the configuration under bench/.
struct Dcmprscp {
    pid_t pid = -1;
    int port = FreePort();
    std::filesystem::path dir;
    bool Start() {
        char pattern[] = "/tmp/velmora-dcmprscp-XXXXXX";
        dir = ::mkdtemp(pattern);
        for (const char* sub : {"spool", "database", "lut", "reports"}) std::filesystem::create_directories(dir / sub);
        std::ifstream in(std::filesystem::path(VELMORA_BENCH_DIR) / "dcmprscp.cfg");
        std::stringstream text;
        text << in.rdbuf();
        std::string cfg = text.str();
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"@PORT@", std::to_string(port)}, {"@DIR@", dir.string()}})
            for (size_t at; (at = cfg.find(key)) != std::string::npos;) cfg.replace(at, key.size(), value);
        std::ofstream(dir / "dcmprscp.cfg") << cfg;
        pid = ::fork();
        if (pid == 0) {
            const int log = ::open((dir / "dcmprscp.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            ::chdir(dir.c_str());
            ::execlp("dcmprscp", "dcmprscp", "-c", (dir / "dcmprscp.cfg").c_str(), "-p", "BENCHPRINT", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (const int fd = Connect(port); fd >= 0) {
                ::close(fd);
                return true;
            }
        }
        return false;
    }
    ~Dcmprscp() { EndChild(pid, dir); }
};

}  // namespace

int main(int argc, char** argv) {
    constexpr int kRounds = 7;
    if (argc == 4 || (argc == 5 && std::string(argv[4]) == "tls")) {
        const Times t = Measure(argv[1], std::atoi(argv[2]), argv[3], kRounds, Client::OneSend, argc == 5);
        if (t.empty()) return 1;
        for (const char* row : kRows) std::printf("%-26s %9.2f ms\n", row, Median(t.at(row)));
        return 0;
    }
    // Ours with a TLS port too, on a certificate of its own.
    char pattern[] = "/tmp/velmora-bench-tls-XXXXXX";
    const std::filesystem::path certificates = ::mkdtemp(pattern);
    const std::string certificate = (certificates / "server.crt").string(), key = (certificates / "server.key").string();
    std::string error;
    if (!vx::MakeSelfSignedCertificate("127.0.0.1", certificate, key, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int tlsPort = FreePort();
    ServerProcess ours;
    Dcmprscp theirs;
    if (!ours.Start({"--tls-port", std::to_string(tlsPort), "--tls-cert", certificate, "--tls-key", key}) || !theirs.Start()) {
        std::fprintf(stderr, "a print SCP did not start (dcmprscp is in Debian's dcmtk package)\n");
        return 1;
    }
    const Times a = Measure("127.0.0.1", theirs.port, "BENCH", kRounds, Client::OneSend, false, theirs.pid);
    const Times b = Measure("127.0.0.1", ours.port, ours.aeTitle, kRounds, Client::OneSend, false, ours.pid);
    const Times c = Measure("127.0.0.1", ours.port, ours.aeTitle, kRounds, Client::NagleTwoSends, false, ours.pid);
    const Times d = Measure("127.0.0.1", tlsPort, ours.aeTitle, kRounds, Client::OneSend, true, ours.pid);
    const Times e = Measure("127.0.0.1", theirs.port, "BENCH", kRounds, Client::NagleTwoSends, false, theirs.pid);
    std::filesystem::remove_all(certificates);
    if (a.empty() || b.empty() || c.empty() || d.empty() || e.empty()) return 1;
    // 100 films with and without print jobs, in turn, so that both meet the same machine.
    constexpr int kFilms = 100;
    std::vector<double> wallWith, wallWithout, cpuWith, cpuWithout;
    eventsAnswered = 0;
    for (int i = 0; i < kRounds; ++i) {
        const auto [w1, c1] = PrintFilms(ours.port, ours.aeTitle, kFilms, false, ours.pid);
        const auto [w2, c2] = PrintFilms(ours.port, ours.aeTitle, kFilms, true, ours.pid);
        if (w1 <= 0 || w2 <= 0) return 1;
        wallWithout.push_back(w1), cpuWithout.push_back(c1), wallWith.push_back(w2), cpuWith.push_back(c2);
    }
    const int events = eventsAnswered;
    // Round trips: from the request's first byte sent to its answer's last
    // received; "server time" is a session's round trips added up, the time
    // its client waited on the server.
    std::printf("median of %d sessions each, loopback  | dcmprscp ms | ours ms | dcmprscp / ours | dcmprscp, Nagle ms "
                "| ours, Nagle ms | Nagle: dcmprscp / ours | ours over TLS ms | TLS / plain\n",
                kRounds);
    for (const char* row : kRows) {
        const double x = Median(a.at(row)), y = Median(b.at(row)), v = Median(e.at(row)), z = Median(c.at(row)),
                     w = Median(d.at(row));
        std::printf("%-38s | %11.2f | %7.2f | %14.1fx | %18.2f | %14.2f | %21.1fx | %16.2f | %10.2fx\n", row, x, y,
                    y > 0 ? x / y : 0.0, v, z, z > 0 ? v / z : 0.0, w, y > 0 ? w / y : 0.0);
    }
    const std::string big = "2048x2048 12-bit", server = "server time, session " + big;
    const double action = Median(b.at("N-ACTION " + big)), plainRatio = Median(a.at(server)) / Median(b.at(server)),
                 nagleRatio = Median(e.at(server)) / Median(c.at(server));
    std::printf("\ngoals, the 2x2 %s film: N-ACTION %.2f ms (<= 20: %s); session's server time %.1fx less than "
                "dcmprscp's, %.1fx with Nagle's clients (>= 8: %s)\n",
                big.c_str(), action, action <= 20 ? "met" : "not met", plainRatio, nagleRatio,
                plainRatio >= 8 && nagleRatio >= 8 ? "met" : "not met");
    // What each server spent itself: the CPU time of its process (all its
    // threads) while the request was in its hands, the client's work left out.
    std::printf("\nserver CPU time, median ms           | dcmprscp | dcmprscp, Nagle | ours | ours, Nagle | ours over TLS "
                "| dcmprscp / ours | Nagle: dcmprscp / ours | TLS / plain\n");
    for (const char* row : kRows) {
        const std::string key = std::string("cpu ") + row;
        if (!b.count(key)) continue;
        const double x = Median(a.at(key)), v = Median(e.at(key)), y = Median(b.at(key)), z = Median(c.at(key)),
                     w = Median(d.at(key));
        std::printf("%-38s | %8.2f | %15.2f | %4.2f | %11.2f | %13.2f | %14.1fx | %21.1fx | %10.2fx\n", row, x, v, y, z, w,
                    y > 0 ? x / y : 0.0, z > 0 ? v / z : 0.0, y > 0 ? w / y : 0.0);
    }
    const double ww = Median(wallWith), wo = Median(wallWithout), cw = Median(cpuWith), co = Median(cpuWithout);
    std::printf("\n%d films on one association, median of %d   | without Print Job | with Print Job (%d events answered) "
                "| cost\n",
                kFilms, kRounds, events / kRounds);
    std::printf("%-38s | %17.1f | %36.1f | %+5.1f %%\n", "wall time ms", wo, ww, wo > 0 ? 100 * (ww - wo) / wo : 0.0);
    std::printf("%-38s | %17.1f | %36.1f | %+5.1f %%\n", "server CPU ms", co, cw, co > 0 ? 100 * (cw - co) / co : 0.0);
    return 0;
}
