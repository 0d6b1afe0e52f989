#include <cerrno>
#include <malloc.h>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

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
        "A running service takes a change when reloaded (systemctl reload velmora).\n",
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

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "spool") return velmora::RunSpoolCommand({argv + 2, argv + argc});
    if (command == "config") return velmora::RunConfigCommand({argv + 2, argv + argc});
    if (command == "printers") return velmora::RunPrintersCommand({argv + 2, argv + argc});
    if (command == "--help" || command == "-h") return Help();
    if (command == "--version") {
        std::printf("velmora " VELMORA_VERSION "\n");
        return 0;
    }
    std::string configDirectory;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--headless") {
            headless = true;
            continue;
        }
        if (option == "--config-dir" && i + 1 < argc) {
            configDirectory = argv[++i];
            continue;
        }
        // Limits on what peers may hold: connections, time, image memory.
        const auto seconds = PositiveNumber(value, 86400);
        if (option == "--max-connections" && PositiveNumber(value, 100000)) {
            SetConnectionLimit(int32_t(*PositiveNumber(value, 100000)));
        } else if (option == "--association-timeout" && seconds) {
            SetConnectionTimeouts(int32_t(*seconds * 1000), 0);
        } else if (option == "--idle-timeout" && seconds) {
            SetConnectionTimeouts(0, int32_t(*seconds * 1000));
        } else if (option == "--image-memory" && PositiveNumber(value, 1 << 24)) {
            SetImageMemoryLimit(uint64_t(*PositiveNumber(value, 1 << 24)) << 20);
        } else {
            return Usage();
        }
        ++i;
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
