#include "control_requests.h"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "config_file.h"
#include "log_line.h"

namespace velmora {
namespace {

// Who asked, for the lines of changes made through the socket.
std::string Asker(uid_t from) { return "an administrator (uid " + std::to_string(from) + ")"; }

}  // namespace

std::string StatusAnswer(const ServiceState& state) {
    if (state.serviceRunning.load() != 1) return "paused\n";
    if (!state.startError) return "started\n";
    return "failed\t" + std::to_string(state.startError) + "\t" + state.startPort + "\t" + StartFailureReason(state) + "\n";
}

std::string AnswerControlRequest(ControlledService& service, const std::string& request, uid_t from) {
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
    if (verb == "table") {
        if (argument.empty()) return TableHex(*GetPrinterInfoList()) + "\n";
        const auto image = TableFromHex(argument);
        if (!image) return "error: not the image of a printer table\n";
        std::string error;
        if (!WriteConfigImage(*image, error)) return "error: the configuration is unchanged: " + error + "\n";
        LogLine("the configuration was changed by " + Asker(from) + " in " + GetConfigFilePath());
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
