// The headless server as a separate process on a scratch configuration,
// for benchmarks and soak runs: its port, its log and what the kernel says
// about its memory, threads and descriptors.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "loopback.h"

namespace test {

// Ends a child process started for a run (SIGTERM, then waits) and removes its folder.
inline void EndChild(pid_t pid, const std::filesystem::path& dir) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    std::filesystem::path dir;
    std::string printer = "Palisandervox";
    std::string aeTitle = "BENCH";
    int readyPort = 0;  // another port that says the server is up (a TLS-only one)

    // Starts build/bin/velmora beside this program with the extra options;
    // its output goes to out.log in its folder.
    bool Start(const std::vector<std::string>& options = {}) {
        Prepare();
        return Launch(options);
    }
    // The folder with its configuration, the server not started yet.
    void Prepare() {
        port = FreePort();
        char pattern[] = "/tmp/velmora-bench-XXXXXX";
        dir = ::mkdtemp(pattern);
        std::vector<char> image(614, 0);
        image[0] = 1;
        std::snprintf(&image[4], 20, "%d", port);
        std::snprintf(&image[24], 100, "%s", printer.c_str());
        std::snprintf(&image[124], 16, "%s", aeTitle.c_str());
        std::ofstream(dir / "PrintScpConfig.ini", std::ios::binary).write(image.data(), long(image.size()));
    }
    // Starts the server (again) on the same folder and port; true once
    // `port` (or `readyPort`, when set) takes connections.
    bool Launch(const std::vector<std::string>& options = {}) {
        const auto velmora = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velmora";
        std::vector<std::string> args = {"velmora", "--headless", "--config-dir", dir.string()};
        args.insert(args.end(), options.begin(), options.end());
        pid = ::fork();
        if (pid == 0) {
            const int log = ::open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(log, 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(velmora.c_str(), argv.data());
            _exit(127);
        }
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = Connect(readyPort ? readyPort : port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
        }
        return false;
    }
    // A field of /proc/PID/status in its unit (kB for memory), or -1.
    long Status(const char* field) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        const size_t n = std::strlen(field);
        while (std::getline(status, line))
            if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stol(line.substr(n + 1));
        return -1;
    }
    long PeakKiB() const { return Status("VmHWM"); }
    long Descriptors() const {
        long n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
    std::string Log() const {
        std::ifstream in(dir / "out.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    ~ServerProcess() { EndChild(pid, dir); }
};

}  // namespace test
