// velmora-window: the service with its main window, tray icon and settings
// dialog; velmora starts it when a display is there.
#include <cstdio>
#include <string>
#include <variant>

#include "command_usage.h"
#include "config_file.h"
#include "headless_mode.h"
#include "service_options.h"
#include "velmora_app.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = velmora::Arguments(argc, argv);
    // Help and version count only as the first argument and are answered before the options are
    // read or the process is prepared.
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::puts("Usage: velmora-window [--config-dir DIR] [SERVICE OPTION]...\n"
                  "The service with its window; velmora --help says more.");
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "--version") {
        std::printf("velmora-window " VELMORA_VERSION "\n");
        return 0;
    }
    // Holds either the parsed options or a string saying what is wrong with them; the string has
    // to be ruled out before std::get below.
    const auto read = velmora::ReadServiceOptions(arguments);
    if (const auto* wrong = std::get_if<std::string>(&read)) {
        return velmora::ShowUsage("Usage: velmora-window [--config-dir DIR] [SERVICE OPTION]...\n", false, *wrong);
    }
    const velmora::ServiceOptions& options = std::get<velmora::ServiceOptions>(read);
    velmora::PrepareServiceProcess();
    // Returns before any CVelmoraApp is constructed, and passes the directory on directly instead
    // of through SetConfigDirectory.
    if (options.headless) {
        velmora::BlockServiceSignals();
        return velmora::RunHeadless(options.configDirectory);
    }
    if (!options.configDirectory.empty()) velmora::SetConfigDirectory(options.configDirectory);
    // A count of 1 presents only the program name to the application, since the service's options
    // were already consumed above.
    int qtArgc = 1;
    return CVelmoraApp().Run(qtArgc, argv);
}
