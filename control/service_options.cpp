#include "service_options.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <malloc.h>

#include "access_options.h"
#include "descriptor_limit.h"
#include "palisandervox.h"

namespace velmora {
namespace {

// A whole positive number not above `most`, or nothing.
std::optional<long long> PositiveNumber(const char* text, long long most) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value <= 0 || value > most) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            arguments.push_back(argument.substr(0, equals));
            arguments.push_back(argument.substr(equals + 1));
        } else {
            arguments.push_back(argument);
        }
    }
    return arguments;
}

std::variant<ServiceOptions, std::string> ReadServiceOptions(const std::vector<std::string>& arguments) {
    ServiceOptions options;
    AccessOverrides access;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--headless") {
            options.headless = true;
            continue;
        }
        const bool takesValue = option == "--config-dir" || option == "--max-connections" ||
                                option == "--association-timeout" || option == "--idle-timeout" ||
                                option == "--image-memory" || option == "--min-transfer-rate" || option == "--listen" ||
                                option == "--tls-port" || option == "--tls-cert" || option == "--tls-key" ||
                                option == "--tls-ca" || option == "--max-per-peer" || option == "--web-port";
        if (!takesValue)
            return option.rfind("-", 0) == 0 ? "unknown option \"" + option + "\""
                                             : "unknown command \"" + option + "\" (velmora --help lists the commands)";
        if (i + 1 >= arguments.size()) return option + " needs a value";
        const std::string& value = arguments[++i];
        if (option == "--config-dir") {
            options.configDirectory = value;
            continue;
        }
        // Who may reach the service and how: over what the configuration folder says.
        if (option == "--listen") {
            if (value != "all" && !IsNumericAddress(value))
                return "--listen takes a numeric IPv4 or IPv6 address of this machine (or all), not \"" + value + "\"";
            access.listen = value == "all" ? "" : value;
            continue;
        }
        if (option == "--tls-port") {
            if (!IsPortText(value)) return "--tls-port takes a port from 1 to 65535, not \"" + value + "\"";
            access.tlsPort = value;
            continue;
        }
        if (option == "--web-port") {
            if (!IsPortText(value) && value != "off")
                return "--web-port takes a port from 1 to 65535 (or off), not \"" + value + "\"";
            access.webPort = value == "off" ? "" : value;
            continue;
        }
        if (option == "--tls-cert" || option == "--tls-key" || option == "--tls-ca") {
            (option == "--tls-cert" ? access.tlsCertificate : option == "--tls-key" ? access.tlsKey : access.tlsCa) = value;
            continue;
        }
        // Limits on what peers may hold: connections, time, image memory.
        const long long most = option == "--max-connections" || option == "--max-per-peer" ? 100000
                               : option == "--image-memory"    ? 1 << 24
                               : option == "--min-transfer-rate" ? 1 << 20
                                                                 : 86400;
        const auto number = PositiveNumber(value.c_str(), most);
        if (!number) return option + " takes a whole number from 1 to " + std::to_string(most) + ", not \"" + value + "\"";
        if (option == "--max-per-peer") {
            access.maxPerPeer = int(*number);
        } else if (option == "--max-connections") {
            SetConnectionLimit(int32_t(*number));
        } else if (option == "--association-timeout") {
            SetConnectionTimeouts(int32_t(*number * 1000), 0);
        } else if (option == "--idle-timeout") {
            SetConnectionTimeouts(0, int32_t(*number * 1000));
        } else if (option == "--min-transfer-rate") {
            SetTransferFloor(int32_t(*number * 1024), 0);
        } else {
            SetImageMemoryLimit(uint64_t(*number) << 20);
        }
    }
    SetAccessOverrides(access);
    return options;
}

void PrepareServiceProcess() {
    tzset();  // the time zone is read once, before any thread formats a time
    // A write to a connection its peer has reset is an error of that
    // connection (EPIPE), never the end of the service, whatever started it.
    std::signal(SIGPIPE, SIG_IGN);
    // Pages, images and PDU bodies of a megabyte or more are mapped for
    // themselves and given back to the system when freed, instead of staying
    // in the allocator's arenas after the association that needed them.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Hundreds of DICOM connections, the status page's and the spool's
    // files together pass the usual 1024 (the unit's LimitNOFILE raises
    // the hard limit where systemd starts the service).
    vx::RaiseDescriptorLimit();
}

}  // namespace velmora
