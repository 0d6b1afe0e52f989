#include "headless_mode.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "access_options.h"
#include "config_file.h"
#include "control_requests.h"
#include "control_socket.h"
#include "event_log_text.h"
#include "film_options.h"
#include "palisandervox.h"
#include "printer.h"
#include "service_control.h"
#include "log_line.h"
#include "shown_text.h"
#include "web_metrics.h"
#include "web_server.h"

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

// Turns queued events into lines on its own thread, as the window would.
void PrintEvents(vx::EventQueue& queue, const std::atomic<bool>& stopping) {
    using namespace std::chrono_literals;
    vx::EventMessage m;
    for (;;) {
        if (queue.WaitTake(m, 100ms)) {
            CountServiceEvent(m.code, m.value);
            if (auto line = FormatServiceEvent(m.code, m.value, m.text))
                LogLine(*line, IsProblem(m.code) ? Priority::Warning : Priority::Info);
        } else if (stopping) {
            return;
        }
    }
}


// The configuration file (as `load` reads it) and the film choices into the
// live table, each notice said; whether the table now holds the file's.
// `secured` tells whether its address and TLS could be set up as asked.
bool LoadConfiguration(ConfigLoadReport (*load)(), bool& secured) {
    ConfigLoadReport loaded = load();
    const FilmOptionsReport film = loaded.loaded ? ReadFilmOptions() : FilmOptionsReport{};
    const AccessOptionsReport access = loaded.loaded ? ReadAccessOptions() : AccessOptionsReport{};
    loaded.notices.insert(loaded.notices.end(), film.notices.begin(), film.notices.end());
    loaded.notices.insert(loaded.notices.end(), access.notices.begin(), access.notices.end());
    // Allow lists that cannot be read keep the service from serving everyone on them.
    if (!access.usable) loaded.loaded = false;
    if (loaded.loaded) {
        ApplyFilmOptions(film.options);
        secured = ApplyAccessOptions(access.options, loaded.notices);
    }
    for (const std::string& notice : loaded.notices) LogNotice(notice);
    return loaded.loaded;
}

// Where peers reach the service, for the log.
std::string Listening() {
    const AccessOptions& access = AppliedAccessOptions();
    std::string text;
    if (access.plainPort) text = "TCP port " + PortText();
    if (!access.tlsPort.empty()) text += (text.empty() ? "" : " and ") + std::string("DICOM TLS port ") + access.tlsPort;
    return text + " on " + (access.listen.empty() ? std::string("every address") : access.listen);
}

void SetPortText(const std::string& port) {
    PrinterTableWriteGuard guard;
    PutPortText(*GetPrinterInfoList(), port);
}

// The called AE titles of the table, as a list for the log.
std::string CalledTitles() {
    std::string titles;
    const PrinterTable& t = *GetPrinterInfoList();
    PrinterTableWriteGuard guard;
    for (int i = 0; i < EntryCount(t); ++i)
        titles += (i ? ", " : "") + EntryTitle(t.entries[i]);
    return titles.empty() ? "(none)" : titles;
}

// SIGHUP: the file is read again and replaces the table whole. Running
// associations keep the printer they were accepted for. A new port moves
// the listener, unless it cannot be bound: then the old one stays.
void Reload(ServiceState& state, StatusPage& page) {
    const std::string oldPort = PortText();
    const std::string oldListening = Listening();
    const AccessOptions before = AppliedAccessOptions();
    // A file that cannot be used (an editor's stray byte, a half-made copy)
    // must not take the site's mappings away from a running service.
    bool secured = true;
    if (!LoadConfiguration(ReloadConfigFile, secured)) {
        LogNotice("the configuration was not reloaded: the service goes on with the mappings and port it has, "
            "and the file is left as it is");
        return;
    }
    if (!secured)
        LogNotice("the listening address, DICOM TLS and the plain port stay as they were: the service is never reached "
                  "in a weaker way than the file asks");
    const std::string newPort = PortText();
    std::string portNote = "port " + oldPort;
    if (newPort == oldPort && Listening() != oldListening) {
        // Another address or TLS setting: the listener starts again on it.
        StopService(state);
        if (StartService(state).value_or(false)) {
            portNote = "now listening on " + Listening();
        } else {
            // An address the host lacks (a typing error) never takes the
            // service off the air: the listeners it had come back.
            const std::string failed = Listening(), reason = StartFailureReason(state);
            AccessOptions kept = AppliedAccessOptions();
            kept.listen = before.listen;
            kept.plainPort = before.plainPort;
            kept.tlsPort = before.tlsPort;
            kept.tlsCertificate = before.tlsCertificate, kept.tlsKey = before.tlsKey, kept.tlsCa = before.tlsCa;
            std::vector<std::string> notices;
            ApplyAccessOptions(kept, notices);
            StopService(state);
            const bool restarted = StartService(state).value_or(false);
            portNote = restarted ? "still listening on " + Listening() : "the service listens nowhere";
            LogNotice("cannot listen on " + failed + " (" + reason + "): " + portNote, Priority::Error);
        }
    } else if (newPort != oldPort) {
        if (const int error = TryBindPort(newPort)) {
            SetPortText(oldPort);
            LogNotice("cannot listen on TCP port \"" + newPort + "\" (" + std::strerror(error) + "): still listening on " +
                oldPort, Priority::Error);
        } else {
            StopService(state);
            if (StartService(state).value_or(false)) {
                portNote = "now listening on port " + newPort;
            } else {
                SetPortText(oldPort);
                StopService(state);
                StartService(state);
                LogNotice("cannot listen on TCP port \"" + newPort + "\": still listening on " + oldPort, Priority::Error);
            }
        }
    }
    LogLine("configuration reloaded from " + GetConfigFilePath() + ": " +
        std::to_string(EntryCount(*GetPrinterInfoList())) + " AE titles, " +
        portNote);
    FollowWebSettings(page, AppliedAccessOptions());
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
    bool secured = true;
    if (!LoadConfiguration(LoadConfigFile, secured)) {
        LogNotice("no configuration could be read or created in " + ConfigDirectory(), Priority::Error);
        return 1;
    }
    // A way in that cannot be secured as asked is never opened in a weaker one.
    if (!secured) {
        LogLine(kStatusStartFailed, Priority::Error);
        LogNotice("the service does not start: the listening address or DICOM TLS of " + AccessOptionsPath() +
                      " cannot be set up as asked (see above), and no peer is served without them",
                  Priority::Error);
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
    LogLine(started ? kStatusStarted : kStatusStartFailed, started ? Priority::Info : Priority::Error);
    const AccessOptions& access = AppliedAccessOptions();
    if (!started && !access.plainPort && access.tlsPort.empty()) {
        LogNotice("\"plain off\" in " + AccessOptionsPath() + " asks for DICOM TLS only, and no TLS port is set up: "
                      "the service listens nowhere rather than on the plain port",
                  Priority::Error);
    } else if (!started) {
        LogNotice("cannot listen on " + Listening() + " (configuration " + GetConfigFilePath() + "): " +
                      StartFailureReason(state),
                  Priority::Error);
    } else {
        LogLine("listening on " + Listening() + " for the AE titles " + CalledTitles() + "; configuration " +
                GetConfigFilePath());
        // Where the films of the built-in printer are, for an administrator looking for them.
        bool builtIn = false;
        {
            PrinterTableWriteGuard guard;
            const PrinterTable& t = *GetPrinterInfoList();
            for (int i = 0; i < EntryCount(t); ++i) builtIn = builtIn || EntryPrinter(t.entries[i]) == vx::kBuiltInPrinter;
        }
        if (builtIn)
            LogLine(std::string("the built-in printer ") + vx::kBuiltInPrinter + " writes each film as a PDF file into " +
                    (std::filesystem::path(vx::PrintDirectory()) / "prints").string());
        // The window and the command line reach the service here.
        ControlledService controlled{state, {}};
        const ControlServer control(ControlSocketPath(ConfigDirectory()), [&](const std::string& request, uid_t from) {
            return AnswerControlRequest(controlled, request, from);
        });
        if (!control.serving()) LogNotice("no control socket: " + control.error());
        StatusPage page;
        FollowWebSettings(page, access);
        const sigset_t set = ServiceSignals();
        int signal = 0;
        while (sigwait(&set, &signal) == 0 && signal == SIGHUP) {
            std::lock_guard guard(controlled.lock);
            Reload(state, page);
        }
        LogLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                ": the films in hand are finished first");
    }

    StopService(state);
    stopping = true;
    printer.join();
    SetMainHwnd(nullptr);
    return started ? 0 : 1;
}

}  // namespace velmora
