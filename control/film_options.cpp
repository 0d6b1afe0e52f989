#include "film_options.h"

#include <filesystem>
#include <sstream>

#include "config_file.h"
#include "folder_files.h"
#include "palisandervox.h"
#include "shown_text.h"
#include "whole_file.h"

namespace velmora {

namespace {

constexpr char kFileName[] = "PrintScpFilm.txt";
// A hand-written file of a few lines: anything far longer is not one.
constexpr size_t kFileMost = 1 << 20;
constexpr size_t kLineMost = 4096;

}  // namespace

std::string FilmOptionsPath() { return (std::filesystem::path(ConfigDirectory()) / kFileName).string(); }

FilmOptionsReport ReadFilmOptions() {
    FilmOptionsReport report;
    const std::string path = FilmOptionsPath();
    std::string error;
    const vx::FileHandle folder = vx::OpenFolder(ConfigDirectory(), false, error);
    if (!folder.valid() || !vx::PresentIn(folder.get(), kFileName)) return report;
    const auto bytes = vx::ReadFileIn(folder.get(), kFileName, kFileMost, error);
    if (!bytes) {
        report.notices.push_back("cannot use " + ShownText(path) + " (" + ShownText(error) +
                                 "): printer defaults everywhere");
        return report;
    }
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = ShownText(path) + " line " + std::to_string(number);
        if (line.size() > kLineMost) {
            report.notices.push_back(where + " is longer than " + std::to_string(kLineMost) + " bytes and is skipped");
            continue;
        }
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
            report.notices.push_back(where + " is skipped: \"" + ShownText(line) + "\"");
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
    const vx::FileHandle folder = vx::OpenFolder(ConfigDirectory(), true, error);
    return folder.valid() &&
           vx::WriteFileWhole(folder.get(), kFileName, {{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}},
                              error);
}

}  // namespace velmora
