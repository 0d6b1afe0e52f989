#include "film_options.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config_file.h"
#include "palisandervox.h"
#include "whole_file.h"

namespace velmora {

std::string FilmOptionsPath() { return (std::filesystem::path(ConfigDirectory()) / "PrintScpFilm.txt").string(); }

FilmOptionsReport ReadFilmOptions() {
    FilmOptionsReport report;
    const std::string path = FilmOptionsPath();
    std::ifstream in(path);
    if (!in) {
        if (std::filesystem::exists(path)) report.notices.push_back("cannot read " + path + ": printer defaults everywhere");
        return report;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string key, first, second, extra;
        words >> key >> first >> second >> extra;
        if (key.empty() || key[0] == '#') continue;
        bool ok = extra.empty();
        if (ok && key == "max-copies" && second.empty() && !first.empty() && first.size() <= 4 &&
            first.find_first_not_of("0123456789") == std::string::npos && std::stoi(first) > 0) {
            report.options.maxCopies = std::stoi(first);
        } else if (ok && key == "film" && !first.empty() && first.size() <= 15 &&
                   (second == "as-requested" || second == "printer-defaults")) {
            report.options.asRequested[first] = second == "as-requested";
        } else {
            report.notices.push_back(path + " line " + std::to_string(number) + " is skipped: \"" + line + "\"");
        }
    }
    return report;
}

void ApplyFilmOptions(const FilmOptions& options) {
    ClearFilmChoices();
    SetMaxCopies(options.maxCopies);
    for (const auto& [title, asRequested] : options.asRequested) SetFilmChoice(title.c_str(), asRequested ? 1 : 0);
}

bool WriteFilmOptions(const FilmOptions& options, std::string& error) {
    std::ostringstream text;
    text << "# How films are printed per called AE title: as-requested follows the modality's copies,\n"
            "# orientation, film size, magnification, densities and polarity; printer-defaults (the\n"
            "# default) prints as the printer is set.\n"
         << "max-copies " << options.maxCopies << "\n";
    for (const auto& [title, asRequested] : options.asRequested)
        text << "film " << title << (asRequested ? " as-requested\n" : " printer-defaults\n");
    const std::string bytes = text.str();
    return vx::WriteFileWhole(FilmOptionsPath(), {{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}}, error);
}

}  // namespace velmora
