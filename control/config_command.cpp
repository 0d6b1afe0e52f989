#include "config_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config_file.h"
#include "film_options.h"
#include "palisandervox.h"

namespace velmora {
namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: velmora config [--config-dir DIR] show\n"
                 "       velmora config [--config-dir DIR] film AE as-requested|printer-defaults\n"
                 "  film: print the films of called AE title AE as the modality asks (copies, orientation,\n"
                 "        film size, magnification, densities, polarity) or with the printer's defaults\n");
    return 2;
}

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

int Show() {
    const ConfigLoadReport loaded = LoadConfigFile();
    for (const auto& notice : loaded.notices) std::fprintf(stderr, "velmora: %s\n", notice.c_str());
    const FilmOptionsReport film = ReadFilmOptions();
    for (const auto& notice : film.notices) std::fprintf(stderr, "velmora: %s\n", notice.c_str());
    const PrinterTable& t = *GetPrinterInfoList();
    std::printf("configuration %s\nport %s\n", GetConfigFilePath().c_str(), Field(t.portText, sizeof t.portText).c_str());
    for (int i = 0; i < std::clamp(t.entryCount, 0, kMaxPrinterEntries); ++i) {
        const std::string title = Field(t.entries[i].aeTitle, sizeof t.entries[i].aeTitle);
        const auto choice = film.options.asRequested.find(title);
        const bool asRequested = choice != film.options.asRequested.end() && choice->second;
        std::printf("AE %-15s -> printer \"%s\", films %s\n", title.c_str(),
                    Field(t.entries[i].printerName, sizeof t.entries[i].printerName).c_str(),
                    asRequested ? "as requested" : "with printer defaults");
    }
    std::printf("copies at most %d\n", film.options.maxCopies);
    return 0;
}

int Film(const std::string& title, const std::string& choice) {
    if (title.empty() || title.size() > 15) {
        std::fprintf(stderr, "velmora: an AE title has 1 to 15 characters\n");
        return 1;
    }
    if (choice != "as-requested" && choice != "printer-defaults") return Usage();
    FilmOptionsReport film = ReadFilmOptions();
    for (const auto& notice : film.notices) std::fprintf(stderr, "velmora: %s\n", notice.c_str());
    film.options.asRequested[title] = choice == "as-requested";
    std::string error;
    if (!WriteFilmOptions(film.options, error)) {
        std::fprintf(stderr, "velmora: cannot write %s: %s\n", FilmOptionsPath().c_str(), error.c_str());
        return 1;
    }
    std::printf("films of %s are printed %s; a running service takes it at its next start\n", title.c_str(),
                choice == "as-requested" ? "as requested" : "with printer defaults");
    return 0;
}

}  // namespace

int RunConfigCommand(const std::vector<std::string>& arguments) {
    const std::vector<std::string> words = TakeConfigDirectory(arguments);
    if (words.size() == 1 && words[0] == "show") return Show();
    if (words.size() == 3 && words[0] == "film") return Film(words[1], words[2]);
    return Usage();
}

}  // namespace velmora
