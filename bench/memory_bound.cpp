// Resident memory against the image memory bound: for each bound, clients
// that together want far more than it (sessions of a 2x2 film of four
// 2048 x 2048 12-bit images, 8 MiB each, printed on the built-in printer)
// run at once for a while; the server's peak resident memory is printed
// beside the bound, with the answers the clients got.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dicom_peer.h"
#include "dimse_builder.h"
#include "loopback.h"
#include "print_session_client.h"
#include "server_process.h"

namespace {

using namespace std::chrono_literals;

// Shared by the client threads of one bound and made anew for the next. `films` counts N-ACTIONs
// answered with status 0; `refused` counts other statuses of an N-SET or N-ACTION and an N-ACTION
// left without an answer; `failed` counts associations that got no reply.
struct Tally {
    std::atomic<int> films{0}, refused{0}, failed{0};
};

// One session after another until `stop`: a film session, a 2x2 film box,
// four images, N-ACTION, release.
void Client(int port, const test::Bytes& imagePdus, const std::atomic<bool>& stop, Tally& tally) {
    // Read between sessions only, so a session under way runs to its end before the thread can be
    // joined.
    while (!stop) {
        const int fd = test::Connect(port);
        if (fd < 0 || !test::SendBytes(fd, test::AssociateRq("BENCH", {{1, test::kGrayscalePrint}})) ||
            test::ReadPdu(fd, 60000).empty()) {
            if (fd >= 0) ::close(fd);
            ++tally.failed;
            std::this_thread::sleep_for(50ms);
            continue;
        }
        bool ok = test::SendBytes(fd, test::Cat({test::Request(0x0140, 1, test::kFilmSession, "", true), test::DataSetPdus({})}));
        // The answer takes two reads, command and data set; one left unread would be taken for the
        // film box's answer.
        ok = ok && !test::ReadPdu(fd, 60000).empty() && !test::ReadPdu(fd, 60000).empty();
        ok = ok && test::SendBytes(fd, test::Cat({test::Request(0x0140, 2, test::kFilmBox, "", true),
                                                  test::DataSetPdus(test::El(test::T(0x2010, 0x10), test::Str("STANDARD\\2,2")))}));
        const test::FilmBoxAnswer box = ok ? test::ReadFilmBoxAnswer(fd) : test::FilmBoxAnswer{};
        bool whole = ok && box.imageBoxes.size() == 4;
        // One N-SET is outstanding at a time, so message ID 3 serves all four. The first one
        // without status 0 ends the loop, and the film is not printed.
        for (const std::string& imageBox : box.imageBoxes) {
            if (!whole) break;
            whole = test::SendBytes(fd, test::Cat({test::Request(0x0120, 3, test::kGrayImageBox, imageBox, true), imagePdus}));
            const test::Bytes answer = whole ? test::ReadPdu(fd, 60000) : test::Bytes{};
            whole = !answer.empty() && test::StatusOf(answer) == 0;
            if (!answer.empty() && test::StatusOf(answer) != 0) ++tally.refused;
        }
        if (whole) {
            test::SendBytes(fd, test::Request(0x0130, 4, test::kFilmBox, box.uid, false));
            const test::Bytes answer = test::ReadPdu(fd, 60000);
            (answer.empty() || test::StatusOf(answer) != 0 ? tally.refused : tally.films)++;
        }
        test::SendBytes(fd, test::ReleaseRq());
        test::ReadPdu(fd, 5000);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // 24 clients with four 8 MiB images each want 768 MiB, 12 times the smallest bound and three
    // times the middle one.
    const int clients = argc > 1 ? std::atoi(argv[1]) : 24;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 15;
    std::vector<uint8_t> pixels(2048 * 2048 * 2);
    for (size_t i = 0; i < pixels.size(); i += 2) {
        // A ramp from 0 to 4095 over two rows, low byte first: pixel 4095 is stored as FF 0F, and
        // pixel 4096 starts again at 0.
        const uint16_t v = uint16_t((i / 2) % 4096);
        pixels[i] = uint8_t(v);
        pixels[i + 1] = uint8_t(v >> 8);
    }
    // Encoded once, as the threads only read it. The 6 bytes taken off leave room for the header
    // of each fragment within the 16384.
    const test::Bytes imagePdus =
        test::DataSetPdus(test::ImageBoxDataSet({2048, 2048, "MONOCHROME2", 16, 12}, pixels), 16384 - 6);
    std::printf("%d clients, each wanting 32 MiB of images at a time, for %d s per bound\n", clients, seconds);
    std::printf("%10s %14s %14s %8s %8s %8s\n", "bound MiB", "idle RSS MiB", "peak RSS MiB", "films", "refused", "failed");
    for (const int bound : {64, 256, 1024}) {
        // A new process for each bound: a peak never goes down, so one server's figure would carry
        // over into the next row.
        test::ServerProcess server;
        if (!server.Start({"--image-memory", std::to_string(bound), "--max-per-peer", "500"})) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }
        const long idle = server.Status("VmRSS");
        std::atomic<bool> stop{false};
        Tally tally;
        std::vector<std::thread> threads;
        // std::thread copies its arguments, so the shared ones go by reference wrapper; they stay
        // valid because the threads are joined before this scope ends.
        for (int i = 0; i < clients; ++i) threads.emplace_back(Client, server.port, std::cref(imagePdus), std::cref(stop), std::ref(tally));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        for (auto& t : threads) t.join();
        std::printf("%10d %14.0f %14.0f %8d %8d %8d\n", bound, idle / 1024.0, server.PeakKiB() / 1024.0, tally.films.load(),
                    tally.refused.load(), tally.failed.load());
    }
    return 0;
}
