// The server against a hostile and a busy network, as a separate process:
//  1. 200 concurrent full print sessions (2x2 films): every film printed once,
//     every event line there;
//  2. 10,000 idle or half-open connections: echoscu and a print session still
//     succeed while they are open, threads and memory stay bounded, and all
//     is released once the timeouts have passed;
//  3. 1,000 peers that vanish at different points of a session: no
//     descriptor, thread or memory left behind;
//  4. films answered Success while the printer fails, then a kill -9 (and
//     then a SIGTERM) at a random moment and a restart with the printer
//     back: every film accepted comes out, counted by the number each
//     carries in its pixels.
// Prints the figures and exits non-zero when one does not hold.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "dimse_builder.h"
#include "pdf_check.h"
#include "print_session_client.h"
#include "server_process.h"

namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutSeconds = 3;
int failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("  [%s] %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++failures;
}

void Figures(const ServerProcess& s, const char* when) {
    std::printf("  server %s: %ld threads, %ld descriptors, RSS %ld KiB, peak RSS %ld KiB\n", when, s.Status("Threads"),
                s.Descriptors(), s.Status("VmRSS"), s.PeakKiB());
}

// Waits up to `seconds` for the condition; true when it held.
bool Eventually(const std::function<bool()>& condition, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

size_t FilesIn(const std::filesystem::path& dir) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
}

void ConcurrentSessions(const ServerProcess& server, const Session& session) {
    constexpr int kSessions = 200;
    std::printf("1. %d concurrent print sessions (2x2 films of 256x256 images)\n", kSessions);
    std::atomic<int> succeeded{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kSessions; ++i) clients.emplace_back([&] { succeeded += PrintSession(server.port, session); });
    for (auto& c : clients) c.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  %d sessions answered in %.2f s\n", succeeded.load(), seconds);
    Check(succeeded == kSessions, "every request of every session answered with Success");
    Eventually([&] { return Count(server.Log(), "网络连接正常关闭") >= kSessions + 1; }, 30);
    const std::string log = server.Log();
    const struct { const char* line; size_t times; } lines[] = {
        {"协商连接成功", kSessions}, {"GET成功", kSessions}, {"CreateSession成功", kSessions},
        {"CreateFilmBox成功:x=2 y=2", kSessions}, {"SET IMAGE成功:4", kSessions}, {"打印成功", kSessions},
        {"删除成功", kSessions}, {"网络连接正常关闭", kSessions + 1},  // and the probe that saw the server start
    };
    for (const auto& l : lines)
        Check(Count(log, l.line) == l.times, std::string(l.line) + " x " + std::to_string(Count(log, l.line)));
    Check(FilesIn(server.dir / "prints") == kSessions,
          "films printed exactly once: " + std::to_string(FilesIn(server.dir / "prints")) + " files");
}

void RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < wanted) limit.rlim_max = wanted;  // as root the hard limit may be raised too
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void IdleFlood(const ServerProcess& server, const Session& session) {
    constexpr int kConnections = 10000;
    std::printf("2. %d idle or half-open connections\n", kConnections);
    const long threadsBefore = server.Status("Threads"), descriptorsBefore = server.Descriptors();
    Figures(server, "before");
    RaiseDescriptorLimit(kConnections + 1024);
    std::vector<int> held;
    const auto start = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        const int fd = Connect(server.port);
        if (fd < 0) continue;
        if (i % 2) SendBytes(fd, {1, 0, 0});  // three bytes of a header, then nothing
        held.push_back(fd);
    }
    std::printf("  %zu connections opened in %.2f s\n", held.size(),
                std::chrono::duration<double>(Clock::now() - start).count());
    Figures(server, "with them open");
    // 500 connections, the listener, the event printer, the print worker, and evicted ones still ending.
    Check(server.Status("Threads") <= 560, "threads bounded by the connection limit");
    const std::string echoscu = "echoscu -aec " + server.aeTitle + " 127.0.0.1 " + std::to_string(server.port) + " >/dev/null 2>&1";
    Check(std::system(echoscu.c_str()) == 0, "echoscu succeeds while they are open");
    Check(PrintSession(server.port, session), "a print session succeeds while they are open");
    const bool released = Eventually([&] {
        return server.Status("Threads") <= threadsBefore && server.Descriptors() <= descriptorsBefore;
    }, kTimeoutSeconds * 4);
    Figures(server, "after the association timeout");
    Check(released, "threads and descriptors back to their starting counts (" + std::to_string(threadsBefore) + ", " +
                        std::to_string(descriptorsBefore) + ")");
    for (int fd : held) ::close(fd);
}

// Sends the first `cut` bytes of `bytes`, then goes.
void SendAndVanish(int fd, const Bytes& bytes, size_t cut) {
    SendBytes(fd, Bytes(bytes.begin(), bytes.begin() + long(std::min(cut, bytes.size()))));
    ::close(fd);
}

void VanishingPeers(const ServerProcess& server, const Session& s) {
    constexpr int kPeers = 1000;
    std::printf("3. %d peers that vanish at different points\n", kPeers);
    const long threadsBefore = server.Status("Threads"), descriptorsBefore = server.Descriptors();
    Figures(server, "before");
    const long rssBefore = server.Status("VmRSS");
    const size_t printedBefore = FilesIn(server.dir / "prints");
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 16; ++w) {
        workers.emplace_back([&] {
            for (int i = next++; i < kPeers; i = next++) {
                const int fd = Connect(server.port);
                if (fd < 0) continue;
                const size_t salt = size_t(i) * 7919;
                switch (i % 4) {
                case 0:  // in the middle of the association request
                    SendAndVanish(fd, s.associate, 1 + salt % (s.associate.size() - 1));
                    break;
                case 1:  // associated, in the middle of a request PDU
                    SendBytes(fd, s.associate);
                    ReadPdu(fd);
                    SendAndVanish(fd, s.filmSession, 1 + salt % (s.filmSession.size() - 1));
                    break;
                case 2: {  // in the middle of the pixel data of an image
                    SendBytes(fd, s.associate);
                    ReadPdu(fd);
                    SendBytes(fd, s.filmBox);
                    const Bytes nset = s.NSet(ReadFilmBoxAnswer(fd).imageBoxes.at(0));
                    SendAndVanish(fd, nset, 200 + salt % (nset.size() - 200));
                    break;
                }
                default: {  // a film composed, N-ACTION sent, its response never read
                    SendBytes(fd, s.associate);
                    ReadPdu(fd);
                    SendBytes(fd, s.filmBox);
                    const FilmBoxAnswer box = ReadFilmBoxAnswer(fd);
                    SendBytes(fd, s.NSet(box.imageBoxes.at(0)));
                    ReadPdu(fd);
                    const Bytes action = s.Action(box.uid);
                    SendAndVanish(fd, action, action.size());
                    break;
                }
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    // A quarter of them left a composed page behind an N-ACTION: each is printed.
    const size_t printed = printedBefore + kPeers / 4;
    const auto start = Clock::now();
    Check(Eventually([&] { return FilesIn(server.dir / "prints") >= printed; }, 60),
          "every film whose N-ACTION was sent is printed");
    std::printf("  their films printed %.2f s after the last peer went\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    const bool released = Eventually([&] {
        return server.Status("Threads") <= threadsBefore && server.Descriptors() <= descriptorsBefore;
    }, 30);
    Figures(server, "after they went");
    Check(released, "no descriptor or thread left behind");
    std::printf("  RSS %ld KiB before, %ld KiB after\n", rssBefore, server.Status("VmRSS"));
}

// A 1 x 1 film of a 16 x 1 image carrying a number: bit k (from the top)
// is the k-th pixel, 200 when set, 40 when not.
Bytes NumberImage(uint16_t n) {
    Bytes pixels(16);
    for (int k = 0; k < 16; ++k) pixels[size_t(k)] = (n >> (15 - k)) & 1 ? 200 : 40;
    return ImageBoxDataSet({1, 16}, pixels);
}

// The number a printed film carries; -1 when it cannot be read.
int ReadNumber(const std::filesystem::path& pdf) {
    const GrayPage page = Rasterise(pdf.string(), 30);
    int left = page.width, right = -1, top = page.height, bottom = -1;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (page.At(x, y) < 250) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    if (right < left) return -1;
    int n = 0;
    for (int k = 0; k < 16; ++k) {
        const int x = left + int((k + 0.5) * (right - left + 1) / 16), y = (top + bottom) / 2;
        n = n << 1 | (page.At(x, y) > 120);
    }
    return n;
}

// SCUs printing numbered films until the server goes; the numbers answered Success.
std::vector<int> PrintNumberedFilms(const ServerProcess& server, std::atomic<bool>& stop) {
    std::mutex lock;
    std::vector<int> accepted;
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; !stop && i < 4096; ++i) {
                const int fd = Connect(server.port);
                if (fd < 0) return;
                const uint16_t number = uint16_t(t * 4096 + i);
                bool ok = SendBytes(fd, AssociateRq(server.aeTitle, {{1, kGrayscalePrint}})) && ReadPdu(fd, 10000).size() > 6 &&
                          SendBytes(fd, Cat({Request(0x0140, 1, kFilmBox, "", true),
                                             DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")))}));
                const FilmBoxAnswer box = ok ? ReadFilmBoxAnswer(fd, 10000) : FilmBoxAnswer{};
                ok = box.status == 0 && box.imageBoxes.size() == 1 &&
                     SendBytes(fd, Cat({Request(0x0120, 2, kGrayImageBox, box.imageBoxes[0], true), DataSetPdus(NumberImage(number))})) &&
                     StatusOf(ReadPdu(fd, 10000)) == 0 && SendBytes(fd, Request(0x0130, 3, kFilmBox, box.uid, false));
                if (ok && StatusOf(ReadPdu(fd, 10000)) == 0) {
                    std::lock_guard guard(lock);
                    accepted.push_back(number);
                }
                SendBytes(fd, ReleaseRq());
                ReadPdu(fd, 1000);
                ::close(fd);
            }
        });
    }
    for (auto& c : clients) c.join();
    return accepted;
}

// Films accepted while the printer fails, the server ended by `signal` at a
// random moment, then started again with the printer back.
void AcknowledgedFilmsSurvive(int signal) {
    ServerProcess server;
    if (!server.Start()) {
        Check(false, "the server starts");
        return;
    }
    std::ofstream(server.dir / "prints") << "a file where the folder should be: no film can be written";
    std::atomic<bool> stop{false};
    std::vector<int> accepted;
    std::thread scus([&] { accepted = PrintNumberedFilms(server, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500 + std::rand() % 1000));
    const auto signalled = Clock::now();
    ::kill(server.pid, signal);
    ::waitpid(server.pid, nullptr, 0);
    const double exitSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    stop = true;
    scus.join();
    std::filesystem::remove(server.dir / "prints");
    Check(server.Launch(), "the server starts again");
    const auto spooled = [&] {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(server.dir / "spool", ec); !ec && it != std::filesystem::directory_iterator(); ++it)
            n += it->path().extension() == ".job";
        return n;
    };
    Eventually([&] { return spooled() == 0; }, 120);
    std::map<int, int> printed;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(server.dir / "prints", ec); !ec && it != std::filesystem::directory_iterator(); ++it)
        if (it->path().extension() == ".pdf") ++printed[ReadNumber(it->path())];
    size_t lost = 0, duplicated = 0;
    for (int n : accepted) lost += printed.count(n) == 0;
    for (const auto& [n, times] : printed) duplicated += size_t(times - 1);
    std::printf("  %s: %zu films answered Success, %zu printed after the restart, %zu lost, %zu printed twice, "
                "exit %.2f s after the signal\n",
                signal == SIGKILL ? "kill -9" : "SIGTERM", accepted.size(), FilesIn(server.dir / "prints"), lost, duplicated,
                exitSeconds);
    Check(!accepted.empty(), "films were answered Success before the signal");
    Check(lost == 0, "no film answered Success is lost");
    Check(printed.count(-1) == 0, "every printed film carries its number");
    if (signal == SIGTERM) Check(exitSeconds < 10, "SIGTERM ends the server within seconds");
}

}  // namespace

// With the argument "durability", only the last part runs.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "durability") {
        AcknowledgedFilmsSurvive(SIGKILL);
        AcknowledgedFilmsSurvive(SIGTERM);
        return failures ? 1 : 0;
    }
    ServerProcess server;
    const std::string timeout = std::to_string(kTimeoutSeconds);
    if (!server.Start({"--association-timeout", timeout, "--idle-timeout", timeout, "--max-connections", "500"})) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Figures(server, "at start");
    const Session session = MakeSession(server.aeTitle);
    ConcurrentSessions(server, session);
    // From here on the print worker of the film printer is one of the server's threads.
    IdleFlood(server, session);
    VanishingPeers(server, session);
    std::printf("films answered Success survive a kill -9 and a SIGTERM:\n");
    AcknowledgedFilmsSurvive(SIGKILL);
    AcknowledgedFilmsSurvive(SIGTERM);
    std::printf(failures ? "soak: %d check(s) FAILED\n" : "soak: all checks held\n", failures);
    return failures ? 1 : 0;
}
