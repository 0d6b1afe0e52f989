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
#include "spool_command.h"
#include "palisandervox.h"
#include "velmora_app.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: velmora [--headless] [--config-dir DIR] [--max-connections N]\n"
                 "               [--association-timeout SECONDS] [--idle-timeout SECONDS] [--image-memory MIB]\n"
                 "       velmora spool [--config-dir DIR] [list | retry | discard NAME]\n"
                 "       velmora config [--config-dir DIR] show | film AE as-requested|printer-defaults\n");
    return 2;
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
    if (argc > 1 && std::strcmp(argv[1], "spool") == 0) return velmora::RunSpoolCommand({argv + 2, argv + argc});
    if (argc > 1 && std::strcmp(argv[1], "config") == 0) return velmora::RunConfigCommand({argv + 2, argv + argc});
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
        velmora::BlockStopSignals();
        return velmora::RunHeadless(configDirectory);
    }
    if (!configDirectory.empty()) velmora::SetConfigDirectory(configDirectory);
    int qtArgc = 1;
    return CVelmoraApp().Run(qtArgc, argv);
}
