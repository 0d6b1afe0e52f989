#include <cerrno>
#include <malloc.h>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "command_usage.h"
#include "config_file.h"
#include "headless_mode.h"
#include "config_command.h"
#include "printers_command.h"
#include "spool_command.h"
#include "palisandervox.h"
#include "velmora_app.h"

namespace {

constexpr char kUsage[] =
    "usage: velmora [--headless] [--config-dir DIR] [--max-connections N]\n"
    "               [--association-timeout SECONDS] [--idle-timeout SECONDS] [--image-memory MIB]\n"
    "       velmora config [--config-dir DIR] show [--json] | map AE PRINTER [--force] | unmap AE\n"
    "                                         | port N | film AE as-requested|printer-defaults\n"
    "       velmora printers [--config-dir DIR]\n"
    "       velmora spool [--config-dir DIR] [list | retry | discard NAME]\n"
    "       velmora --help | --version\n";

// A refusal of the command line: what was wrong, then the usage.
int Usage(const std::string& why) { return velmora::ShowUsage(kUsage, false, why); }

int Help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\n"
        "A DICOM print server: modalities print films to it over the network, and each film is printed\n"
        "as one job on the printer that its called AE title is mapped to.\n"
        "\n"
        "The service (with a window when a display is there, else headless):\n"
        "  --headless                 no window: the event log goes to standard output; SIGINT or SIGTERM\n"
        "                             end the program, SIGHUP reloads the configuration\n"
        "  --config-dir DIR           the folder of PrintScpConfig.ini and PrintScpFilm.txt, and of the\n"
        "                             prints/ and spool/ folders (default: " VELMORA_CONFIG_DEFAULT ")\n"
        "  --max-connections N        connections served at once (default 500); past it the oldest one\n"
        "                             that has not associated yet is closed\n"
        "  --association-timeout S    seconds a peer has to send its association request (default 30)\n"
        "  --idle-timeout S           seconds an association may stay silent (default 60)\n"
        "  --image-memory MIB         memory for pages and images of all associations together\n"
        "                             (default: 4096 or half the machine's memory, the smaller)\n"
        "\n"
        "Administration, on the same files as the settings dialog:\n"
        "  config show [--json]       the port and each called AE title with its printer\n"
        "  config map AE PRINTER      send the films of AE to PRINTER; --force for a printer not listed\n"
        "  config unmap AE            remove the mapping of AE (the first mapping stays)\n"
        "  config port N              the TCP port, 1 to 65535\n"
        "  config film AE CHOICE      as-requested: copies, film size, orientation and densities as the\n"
        "                             modality asks; printer-defaults: as the printer is set\n"
        "  printers                   the printers films can go to, with media, area and resolution\n"
        "  spool [list|retry|discard NAME]\n"
        "                             films kept because their printer did not take them\n"
        "A running service takes a change when reloaded (systemctl reload velmora).\n"
        "\n"
        "Without a configuration file the service starts with one of its own: it listens on TCP port 104\n"
        "and prints the films called Palisandervox on the built-in printer Palisandervox (PDF files in\n"
        "prints/). Options take their value as --option VALUE or --option=VALUE; each subcommand says\n"
        "more with --help.\n",
        stdout);
    return 0;
}

// A whole positive number not above `most`, or nothing.
std::optional<long long> PositiveNumber(const char* text, long long most) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value <= 0 || value > most) return std::nullopt;
    return value;
}

// A window needs a display (or a platform chosen explicitly, such as offscreen).
bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

// The arguments, each --option=value taken as --option value.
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

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = Arguments(argc, argv);
    const std::string command = arguments.empty() ? "" : arguments[0];
    const std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (command == "spool") return velmora::RunSpoolCommand(rest);
    if (command == "config") return velmora::RunConfigCommand(rest);
    if (command == "printers") return velmora::RunPrintersCommand(rest);
    if (command == "--help" || command == "-h") return Help();
    if (command == "--version") {
        std::printf("velmora " VELMORA_VERSION "\n");
        return 0;
    }
    std::string configDirectory;
    bool headless = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--headless") {
            headless = true;
            continue;
        }
        const bool takesValue = option == "--config-dir" || option == "--max-connections" ||
                                option == "--association-timeout" || option == "--idle-timeout" ||
                                option == "--image-memory";
        if (!takesValue) return Usage("unknown option \"" + option + "\"");
        if (i + 1 >= arguments.size()) return Usage(option + " needs a value");
        const std::string& value = arguments[++i];
        if (option == "--config-dir") {
            configDirectory = value;
            continue;
        }
        // Limits on what peers may hold: connections, time, image memory.
        const long long most = option == "--max-connections" ? 100000 : option == "--image-memory" ? 1 << 24 : 86400;
        const auto number = PositiveNumber(value.c_str(), most);
        if (!number) return Usage(option + " takes a whole number from 1 to " + std::to_string(most) + ", not \"" + value + "\"");
        if (option == "--max-connections") {
            SetConnectionLimit(int32_t(*number));
        } else if (option == "--association-timeout") {
            SetConnectionTimeouts(int32_t(*number * 1000), 0);
        } else if (option == "--idle-timeout") {
            SetConnectionTimeouts(0, int32_t(*number * 1000));
        } else {
            SetImageMemoryLimit(uint64_t(*number) << 20);
        }
    }
    tzset();  // the time zone is read once, before any thread formats a time
    // Pages, images and PDU bodies of a megabyte or more are mapped for
    // themselves and given back to the system when freed, instead of staying
    // in the allocator's arenas after the association that needed them.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    if (headless || !DisplayAvailable()) {
        velmora::BlockServiceSignals();
        return velmora::RunHeadless(configDirectory);
    }
    if (!configDirectory.empty()) velmora::SetConfigDirectory(configDirectory);
    int qtArgc = 1;
    return CVelmoraApp().Run(qtArgc, argv);
}
