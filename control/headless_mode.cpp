#include "headless_mode.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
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
#include "shown_text.h"

namespace velmora {
namespace {

// SIGINT and SIGTERM end the program; SIGHUP reloads the configuration.
sigset_t ServiceSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void PrintLine(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::printf("[%s] %s\n", stamp, ShownText(text, 1000).c_str());
    std::fflush(stdout);
}

// Turns queued events into lines on its own thread, as the window would.
void PrintEvents(vx::EventQueue& queue, const std::atomic<bool>& stopping) {
    using namespace std::chrono_literals;
    vx::EventMessage m;
    for (;;) {
        if (queue.WaitTake(m, 100ms)) {
            if (auto line = FormatServiceEvent(m.code, m.value, m.text)) PrintLine(*line);
        } else if (stopping) {
            return;
        }
    }
}

void Say(const std::string& notice) {
    std::fprintf(stderr, "velmora: %s\n", ShownText(notice, 1000).c_str());
    PrintLine(notice);
}

// The configuration file (as `load` reads it) and the film choices into the
// live table, each notice said; whether the table now holds the file's.
bool LoadConfiguration(ConfigLoadReport (*load)()) {
    ConfigLoadReport loaded = load();
    const FilmOptionsReport film = loaded.loaded ? ReadFilmOptions() : FilmOptionsReport{};
    loaded.notices.insert(loaded.notices.end(), film.notices.begin(), film.notices.end());
    for (const std::string& notice : loaded.notices) Say(notice);
    if (loaded.loaded) ApplyFilmOptions(film.options);
    return loaded.loaded;
}

void SetPortText(const std::string& port) {
    PrinterTableWriteGuard guard;
    PutPortText(*GetPrinterInfoList(), port);
}

// SIGHUP: the file is read again and replaces the table whole. Running
// associations keep the printer they were accepted for. A new port moves
// the listener, unless it cannot be bound: then the old one stays.
void Reload(ServiceState& state) {
    const std::string oldPort = PortText();
    // A file that cannot be used (an editor's stray byte, a half-made copy)
    // must not take the site's mappings away from a running service.
    if (!LoadConfiguration(ReloadConfigFile)) {
        Say("the configuration was not reloaded: the service goes on with the mappings and port it has, "
            "and the file is left as it is");
        return;
    }
    const std::string newPort = PortText();
    std::string portNote = "port " + oldPort;
    if (newPort != oldPort) {
        if (const int error = TryBindPort(newPort)) {
            SetPortText(oldPort);
            Say("cannot listen on TCP port \"" + newPort + "\" (" + std::strerror(error) + "): still listening on " +
                oldPort);
        } else {
            StopService(state);
            if (StartService(state).value_or(false)) {
                portNote = "now listening on port " + newPort;
            } else {
                SetPortText(oldPort);
                StopService(state);
                StartService(state);
                Say("cannot listen on TCP port \"" + newPort + "\": still listening on " + oldPort);
            }
        }
    }
    PrintLine("configuration reloaded from " + GetConfigFilePath() + ": " +
        std::to_string(std::clamp(GetPrinterInfoList()->entryCount, 0, kMaxPrinterEntries)) + " AE titles, " +
        portNote);
}

}  // namespace

void BlockServiceSignals() {
    const sigset_t set = ServiceSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunHeadless(const std::string& configDirectory) {
    if (!configDirectory.empty()) SetConfigDirectory(configDirectory);
    // Without a configuration there is nothing to serve: a service manager
    // hears it from the exit code.
    if (!LoadConfiguration(LoadConfigFile)) {
        std::fprintf(stderr, "velmora: no configuration could be read or created in %s\n", ConfigDirectory().c_str());
        return 1;
    }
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
        const std::string port = ShownText(PortText());
        std::fprintf(stderr,
                     "velmora: cannot listen on TCP port \"%s\" (configuration %s). The port may be in use "
                     "by another program, or it is below 1024, which needs root or the CAP_NET_BIND_SERVICE "
                     "capability.\n",
                     port.c_str(), GetConfigFilePath().c_str());
    } else {
        const sigset_t set = ServiceSignals();
        int signal = 0;
        while (sigwait(&set, &signal) == 0 && signal == SIGHUP) Reload(state);
    }

    StopService(state);
    stopping = true;
    printer.join();
    SetMainHwnd(nullptr);
    return started ? 0 : 1;
}

}  // namespace velmora
