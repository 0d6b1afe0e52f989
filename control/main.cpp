#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config_file.h"
#include "headless_mode.h"
#include "velmora_app.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: velmora [--headless] [--config-dir DIR]\n");
    return 2;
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
    std::string configDirectory;
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--config-dir") == 0 && i + 1 < argc) {
            configDirectory = argv[++i];
        } else {
            return Usage();
        }
    }
    tzset();  // the time zone is read once, before any thread formats a time
    if (headless || !DisplayAvailable()) {
        velmora::BlockStopSignals();
        return velmora::RunHeadless(configDirectory);
    }
    if (!configDirectory.empty()) velmora::SetConfigDirectory(configDirectory);
    int qtArgc = 1;
    return CVelmoraApp().Run(qtArgc, argv);
}
