#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "headless_mode.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: velmora [--headless] [--config-dir DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string configDirectory;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) continue;
        if (std::strcmp(argv[i], "--config-dir") == 0 && i + 1 < argc) {
            configDirectory = argv[++i];
            continue;
        }
        return Usage();
    }
    tzset();  // the time zone is read once, before any thread formats a time
    velmora::BlockStopSignals();
    return velmora::RunHeadless(configDirectory);
}
