#include "headless_mode.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "config_file.h"
#include "event_log_text.h"
#include "film_options.h"
#include "palisandervox.h"
#include "printer.h"
#include "service_control.h"

namespace velmora {
namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void PrintLine(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::printf("[%s] %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

// Turns queued events into lines on its own thread, as the window would.
void PrintEvents(vx::EventQueue& queue, const std::atomic<bool>& stopping) {
    using namespace std::chrono_literals;
    vx::EventMessage m;
    for (;;) {
        if (queue.WaitTake(m, 100ms)) {
            if (auto line = FormatServiceEvent(m.code, m.value, *GetPrinterInfoList())) PrintLine(*line);
        } else if (stopping) {
            return;
        }
    }
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunHeadless(const std::string& configDirectory) {
    if (!configDirectory.empty()) SetConfigDirectory(configDirectory);
    ConfigLoadReport loaded = LoadConfigFile();
    const FilmOptionsReport film = loaded.loaded ? ReadFilmOptions() : FilmOptionsReport{};
    loaded.notices.insert(loaded.notices.end(), film.notices.begin(), film.notices.end());
    for (const std::string& notice : loaded.notices) {
        std::fprintf(stderr, "velmora: %s\n", notice.c_str());
        PrintLine(notice);
    }
    // Without a configuration there is nothing to serve: a service manager
    // hears it from the exit code.
    if (!loaded.loaded) {
        std::fprintf(stderr, "velmora: no configuration could be read or created in %s\n", ConfigDirectory().c_str());
        return 1;
    }
    ApplyFilmOptions(film.options);
    SetPrintFoldersBeside(ConfigDirectory());
    StartSpoolRetry();
    vx::EventQueue queue;
    SetMainHwnd(&queue);
    std::atomic<bool> stopping{false};
    std::thread printer(PrintEvents, std::ref(queue), std::cref(stopping));

    ServiceState state;
    const bool started = StartService(state).value_or(false);
    PrintLine(started ? kStatusStarted : kStatusStartFailed);
    if (!started) {
        const std::string port = GetPrinterInfoList()->portText;
        std::fprintf(stderr,
                     "velmora: cannot listen on TCP port \"%s\" (configuration %s). The port may be in use "
                     "by another program, or it is below 1024, which needs root or the CAP_NET_BIND_SERVICE "
                     "capability.\n",
                     port.c_str(), GetConfigFilePath().c_str());
    } else {
        const sigset_t set = StopSignals();
        int signal = 0;
        sigwait(&set, &signal);
    }

    StopService(state);
    stopping = true;
    printer.join();
    SetMainHwnd(nullptr);
    return started ? 0 : 1;
}

}  // namespace velmora
