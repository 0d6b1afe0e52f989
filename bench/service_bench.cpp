// The headless server as a separate process: C-ECHO associations per second
// over loopback with 1 and 8 concurrent clients, and the server's peak memory
// with 200 idle associations open.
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

#include "dicom_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Server {
    pid_t pid = -1;
    int port = 0;
    std::filesystem::path dir;

    bool Start() {
        port = FreePort();
        char pattern[] = "/tmp/velmora-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        std::vector<char> image(614, 0);
        image[0] = 1;
        std::snprintf(&image[4], 20, "%d", port);
        std::strcpy(&image[24], "Palisandervox");
        std::strcpy(&image[124], "BENCH");
        std::ofstream(dir / "PrintScpConfig.ini", std::ios::binary).write(image.data(), long(image.size()));
        const auto velmora = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velmora";
        pid = ::fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::execl(velmora.c_str(), "velmora", "--headless", "--config-dir", dir.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = Connect(port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
        }
        return false;
    }
    long PeakKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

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

}  // namespace

int main() {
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
    return 0;
}
