// The headless server as a separate process: C-ECHO associations per second
// over loopback with 1 and 8 concurrent clients; the server's peak memory
// with 200 idle associations open; image box N-SETs of 2048 x 2048 12-bit
// images beside raw loopback TCP carrying the same bytes, and the peak
// memory of a 2 x 2 film of them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dimse_builder.h"
#include "print_session_client.h"
#include "loopback.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

using test::Connect;
using test::FreePort;

using Server = test::ServerProcess;

bool Associate(int fd, const std::string& abstractSyntax) {
    return test::SendBytes(fd, test::AssociateRq("BENCH", {{1, abstractSyntax}})) && test::ReadPdu(fd).size() > 6;
}

bool EchoAssociation(int port) {
    const int fd = Connect(port);
    if (fd < 0) return false;
    bool ok = Associate(fd, test::kVerification) &&
              test::SendBytes(fd, test::EchoRq(1, test::UidValue(test::kVerification))) &&
              test::ReadPdu(fd).size() == 90 && test::SendBytes(fd, test::ReleaseRq()) &&
              test::ReadPdu(fd) == test::ReleaseRp();
    ::close(fd);
    return ok;
}

void EchoRate(const Server& server, int clients) {
    const auto duration = std::chrono::seconds(3);
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (Clock::now() - start < duration) (EchoAssociation(server.port) ? done : failed)++;
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("C-ECHO associations, %d client(s): %.0f per second (%ld done, %ld failed)\n", clients,
                double(done) / seconds, done.load(), failed.load());
}

// Sends the bytes to a plain TCP sink and waits for its one-byte
// acknowledgement after the last byte: MB/s of the loopback itself.
double RawLoopbackMBps(const test::Bytes& stream) {
    const int port = FreePort();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = test::LoopbackAddress(port);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    std::thread sink([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<uint8_t> buf(1 << 16);
        size_t total = 0;
        while (total < stream.size()) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            total += size_t(n);
        }
        const uint8_t ack = 1;
        ::send(fd, &ack, 1, 0);
        ::close(fd);
    });
    const int fd = Connect(port);
    const auto start = Clock::now();
    test::SendBytes(fd, stream);
    uint8_t ack;
    ::recv(fd, &ack, 1, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    sink.join();
    ::close(listener);
    return double(stream.size()) / seconds / 1e6;
}

// What the printer has been handed so far: files in prints/ for the
// built-in printer, jobs of the queue for CUPS.
size_t JobsHandedOver(const Server& server) {
    if (server.printer == "Palisandervox") {
        std::error_code ec;
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(server.dir / "prints", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
    const std::string command = "lpstat -W all -o " + server.printer + " 2>/dev/null | wc -l";
    size_t n = 0;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%zu", &n) != 1) n = 0;
        pclose(pipe);
    }
    return n;
}

// The N-SET of one image box: its command and the image's data set PDUs.
test::Bytes NSet(const std::string& imageBox, const test::Bytes& imagePdus) {
    return test::Cat({test::Request(0x0120, 2, test::kGrayImageBox, imageBox, true), imagePdus});
}

// N-ACTION of the film session, timed until the printer has all its films.
void PrintStep(const Server& server, int fd, const std::string& session, size_t films) {
    const size_t before = JobsHandedOver(server);
    const auto start = Clock::now();
    test::SendBytes(fd, test::Request(0x0130, 3, test::kFilmSession, session, false));
    const test::Bytes answer = test::ReadPdu(fd, 60000);
    const double answered = std::chrono::duration<double>(Clock::now() - start).count();
    while (JobsHandedOver(server) < before + films && Clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(server.dir / "prints", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
        bytes += it->file_size();
    std::printf("N-ACTION of the film session, %zu films of 2x2 2048x2048 12-bit images, on printer %s: status 0x%04X "
                "answered after %.3f s, every job handed over after %.3f s%s\n",
                films, server.printer.c_str(), test::StatusOf(answer), answered, seconds,
                bytes ? (", PDFs " + std::to_string(bytes / 1024) + " KiB").c_str() : "");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void ImageBoxThroughput(const std::string& printer) {
    Server server;
    server.printer = printer;
    if (!server.Start()) return;
    const int fd = Connect(server.port);
    Associate(fd, test::kGrayscalePrint);
    const test::Bytes filmBox = test::Cat({test::Request(0x0140, 1, test::kFilmBox, "", true),
                                           test::DataSetPdus(test::El(test::T(0x2010, 0x10), test::Str("STANDARD\\2,2")))});

    std::vector<uint8_t> pixels(2048 * 2048 * 2);
    for (size_t i = 0; i < pixels.size(); i += 2) {
        const uint16_t v = uint16_t((i / 2) % 4096);
        pixels[i] = uint8_t(v);
        pixels[i + 1] = uint8_t(v >> 8);
    }
    const test::Bytes dataSet = test::ImageBoxDataSet({2048, 2048, "MONOCHROME2", 16, 12}, pixels);
    // 16 KiB PDUs: 16384 bytes each after the 6-byte PDU header.
    const test::Bytes imagePdus = test::DataSetPdus(dataSet, 16384 - 6);
    // A film session of four films of four images, composed one after the
    // other and printed at the end; each N-SET timed from its first byte
    // sent to its response received, beside raw TCP runs.
    test::SendBytes(fd, test::Cat({test::Request(0x0140, 1, test::kFilmSession, "", true), test::DataSetPdus({})}));
    const std::string session = test::UidText(test::Elements(test::Fragment(test::ReadPdu(fd))).at(test::T(0, 0x1000)));
    test::ReadPdu(fd);
    std::vector<double> nsetRates, rawRates;
    long afterFilmBox = 0, afterImages = 0;
    constexpr size_t kFilms = 4;
    for (size_t film = 0; film < kFilms; ++film) {
        test::SendBytes(fd, filmBox);
        const test::FilmBoxAnswer box = test::ReadFilmBoxAnswer(fd);
        if (film == 0) afterFilmBox = server.PeakKiB();
        for (const std::string& imageBox : box.imageBoxes) {
            const test::Bytes nset = NSet(imageBox, imagePdus);
            const auto start = Clock::now();
            test::SendBytes(fd, nset);
            test::ReadPdu(fd, 60000);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            nsetRates.push_back(double(nset.size()) / seconds / 1e6);
            rawRates.push_back(RawLoopbackMBps(nset));
        }
        if (film == 0) afterImages = server.PeakKiB();
    }
    const long afterFilms = server.PeakKiB();
    PrintStep(server, fd, session, kFilms);
    const test::Bytes nset = NSet("1.2", imagePdus);
    const double rate = Median(nsetRates), raw = Median(rawRates);
    std::printf("image box N-SET, 2048x2048 12-bit (%.1f MiB in 16 KiB PDUs), median of %zu: %.0f MB/s; raw "
                "loopback TCP of the same bytes: %.0f MB/s; ratio %.2f\n",
                double(nset.size()) / (1 << 20), nsetRates.size(), rate, raw, rate / raw);
    // The server's bound by default: 4 GiB, or half the machine's memory when that is less.
    const unsigned long long half = (unsigned long long)(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) / 2;
    std::printf("peak memory (VmHWM): %ld KiB after the first film box, %ld KiB after its four images, %ld KiB after "
                "all %zu films, %ld KiB once they are printed (image memory bound: %llu MiB)\n",
                afterFilmBox, afterImages, afterFilms, kFilms, server.PeakKiB(), std::min(4096ull, half >> 20));
    ::close(fd);
}

}  // namespace

// With the argument "nset", only the image box part runs (for profiling).
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "nset") == 0) {
        ImageBoxThroughput("Palisandervox");
        return 0;
    }
    Server server;
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    EchoRate(server, 1);
    EchoRate(server, 8);

    const long before = server.PeakKiB();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const int fd = Connect(server.port);
        if (fd >= 0 && Associate(fd, test::kGrayscalePrint)) idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("peak memory (VmHWM): %ld KiB before, %ld KiB with %zu idle print associations open\n", before,
                server.PeakKiB(), idle.size());
    for (int fd : idle) ::close(fd);
    ImageBoxThroughput("Palisandervox");
    // A CUPS queue as well, where the CUPS tests' queue exists.
    if (std::system("lpstat -p velmora-ipp >/dev/null 2>&1") == 0) ImageBoxThroughput("velmora-ipp");
    return 0;
}
