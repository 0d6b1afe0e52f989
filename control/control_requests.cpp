#include "control_requests.h"

#include <csignal>
#include <cstdlib>
#include <optional>

#include <unistd.h>

#include "config_file.h"
#include "control_socket.h"
#include "palisandervox.h"
#include "spool_files.h"
#include "log_line.h"
#include "shown_text.h"

namespace velmora {
namespace {

// Who asked, for the lines of changes made through the socket: the peer's
// account; for root and the service's own user (as which a command runs
// once it has switched to it) the person the command says it runs for.
std::string Asker(uid_t from, const std::string& claimed) {
    if (!claimed.empty() && (from == 0 || from == ::geteuid())) return ShownText(claimed, 200);
    return AccountOf(from);
}

// What a new printer table changes of the running one, for its line.
std::string TableChange(const PrinterTable& before, const PrinterTable& after) {
    std::string change;
    const auto add = [&](const std::string& part) { change += (change.empty() ? "" : "; ") + part; };
    const std::string oldPort = FieldText(before.portText, sizeof before.portText);
    const std::string newPort = FieldText(after.portText, sizeof after.portText);
    if (oldPort != newPort) add("port " + oldPort + " -> " + newPort);
    const auto printerOf = [](const PrinterTable& t, const std::string& title) -> std::optional<std::string> {
        for (int i = 0; i < EntryCount(t); ++i)
            if (EntryTitle(t.entries[i]) == title) return EntryPrinter(t.entries[i]);
        return std::nullopt;
    };
    for (int i = 0; i < EntryCount(after); ++i) {
        const std::string title = EntryTitle(after.entries[i]), printer = EntryPrinter(after.entries[i]);
        const auto was = printerOf(before, title);
        if (!was) add(title + " added, printing on " + printer);
        else if (*was != printer) add(title + " prints on " + printer + " (was " + *was + ")");
    }
    for (int i = 0; i < EntryCount(before); ++i)
        if (!printerOf(after, EntryTitle(before.entries[i]))) add(EntryTitle(before.entries[i]) + " removed");
    return change.empty() ? "nothing changed" : change;
}

}  // namespace

std::string StatusAnswer(const ServiceState& state) {
    if (state.serviceRunning.load() != 1) return "paused\n";
    if (!state.startError) return "started\n";
    return "failed\t" + std::to_string(state.startError) + "\t" + state.startPort + "\t" + StartFailureReason(state) + "\n";
}

namespace {

// Whether the peer may change the service's configuration: root and the
// service's own user; the members of its group may run it and act on its
// films, not change what it serves.
bool MayConfigure(uid_t from) { return from == 0 || from == ::geteuid(); }

// What the members of the service's group may do to films, carried out by
// the service (whose spool and history they are): a reprint, the spool's
// retry, a film held aside put back or discarded.
std::string ActOnFilms(const std::string& verb, const std::string& argument, const std::string& who) {
    char why[4096] = {};
    if (verb == "reprint") {
        // reprint ID COPIES [PRINTER]
        const size_t first = argument.find(' ');
        const size_t second = first == std::string::npos ? std::string::npos : argument.find(' ', first + 1);
        const std::string id = argument.substr(0, first);
        const std::string copies = first == std::string::npos ? "0" : argument.substr(first + 1, second - first - 1);
        const std::string printer = second == std::string::npos ? std::string() : argument.substr(second + 1);
        char* end = nullptr;
        const long long job = std::strtoll(id.c_str(), &end, 10);
        const long count = std::strtol(copies.c_str(), nullptr, 10);
        if (id.empty() || *end || job <= 0 || count < 0) return "error: reprint takes a job ID and a number of copies\n";
        const int64_t again = ReprintFilm(job, printer.c_str(), int32_t(count), why, sizeof why);
        if (again == 0) return "error: " + std::string(why) + "\n";
        LogLine("job " + id + " printed again by hand as job " + std::to_string(again) +
                (count > 0 ? ", " + std::to_string(count) + (count == 1 ? " copy" : " copies") : "") + " (by " + who + ")");
        return "reprinted " + std::to_string(again) + "\n";
    }
    if (verb == "retry" && argument.empty()) {
        const int printed = RetrySpooledJobs(why, sizeof why);
        const size_t left = vx::ListSpooledJobs(SpoolFolderBeside(ConfigDirectory())).size();
        const std::string done = std::to_string(printed) + " film(s) printed, " + std::to_string(left) + " still in the spool";
        LogLine("spool retried by hand: " + done + " (by " + who + ")");
        // The counts, then why films still wait, on the lines after.
        return "retried " + std::to_string(printed) + " " + std::to_string(left) + "\n" + std::string(why);
    }
    const bool discard = verb == "discard";
    if (!(discard ? DiscardFilm : RetryHeldFilm)(argument.c_str(), why, sizeof why)) return "error: " + std::string(why) + "\n";
    LogLine("film " + ShownText(argument, 200) +
            (discard ? " discarded from the spool: it will not be printed" : " put back in the spool by hand") + " (by " + who + ")");
    return "done\n";
}

}  // namespace

std::string AnswerControlRequest(ControlledService& service, const std::string& line, uid_t from) {
    // The request, then who asks, after a tab.
    const size_t tab = line.rfind('\t');
    const std::string request = line.substr(0, tab);
    const std::string claimed = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    const auto Asker = [&](uid_t asker) { return velmora::Asker(asker, claimed); };
    const size_t space = request.find(' ');
    const std::string verb = request.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : request.substr(space + 1);
    if (verb == "status" && argument.empty()) {
        std::lock_guard guard(service.lock);
        return StatusAnswer(service.state);
    }
    if (verb == "log") {
        char* end = nullptr;
        const unsigned long long after = std::strtoull(argument.c_str(), &end, 10);
        if (argument.empty() || *end) return "error: log takes the number of the last line seen\n";
        std::string answer;
        for (const RecentLine& line : RecentLinesAfter(after))
            answer += std::to_string(line.number) + "\t" + std::to_string(int(line.priority)) + "\t" + line.text + "\n";
        return answer;
    }
    if ((verb == "start" || verb == "pause") && argument.empty()) {
        std::lock_guard guard(service.lock);
        const bool running = service.state.serviceRunning.load() == 1;
        if (verb == "start" && !running) {
            const bool started = StartService(service.state).value_or(false);
            LogLine("started by " + Asker(from) + (started ? "" : ", and the start failed: " + StartFailureReason(service.state)),
                    started ? Priority::Info : Priority::Error);
        } else if (verb == "pause" && running) {
            StopService(service.state);
            LogLine("paused by " + Asker(from) + ": no new connection is taken until it is started", Priority::Warning);
        }
        return StatusAnswer(service.state);
    }
    if ((verb == "reprint" && !argument.empty()) || verb == "retry" || (verb == "discard" && !argument.empty()))
        return ActOnFilms(verb, argument, Asker(from));
    if (verb == "table") {
        if (argument.empty()) return TableHex(*GetPrinterInfoList()) + "\n";
        if (!MayConfigure(from))
            return "refused: you may not administer this service's configuration: only root changes its printer table\n";
        const auto image = TableFromHex(argument);
        if (!image) return "error: not the image of a printer table\n";
        std::string error;
        PrinterTable before;
        {
            PrinterTableWriteGuard guard;
            before = *GetPrinterInfoList();
        }
        if (!WriteConfigImage(*image, error)) return "error: the configuration is unchanged: " + error + "\n";
        LogLine("the configuration was changed by " + Asker(from) + " in " + GetConfigFilePath() + ": " + TableChange(before, *image));
        ::kill(::getpid(), SIGHUP);  // reloaded as a SIGHUP reloads it, on the service's own thread
        return "saved\n";
    }
    if (verb == "note" && !argument.empty()) {
        LogLine(argument + " (by " + Asker(from) + ")");
        return "noted\n";
    }
    if (verb == "reload" && argument.empty()) {
        ::kill(::getpid(), SIGHUP);
        return "reloading\n";
    }
    return "error: unknown request\n";
}

}  // namespace velmora
