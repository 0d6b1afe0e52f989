/*
 * Reads, applies and writes the film printing settings kept in PrintScpFilm.txt. ReadFilmOptions
 * turns each line it understands into a field of FilmOptions and reports any other as a notice, so
 * one bad line does not cost the rest. ApplyFilmOptions hands the result to the printing side, and
 * WriteFilmOptions writes the same four kinds of line back. A new kind of line therefore needs a
 * change in all three.
 */
#include "film_options.h"

#include <sstream>

#include "number_text.h"
#include "palisandervox.h"
#include "settings_text.h"
#include "shown_text.h"

namespace velmora {

namespace {

constexpr char kFileName[] = "PrintScpFilm.txt";

std::string JoinedFrom(const std::vector<std::string>& words, size_t first) {
    std::string joined;
    // Words are joined by single spaces, so the file's own spacing is not kept.
    for (size_t i = first; i < words.size(); ++i) joined += (joined.empty() ? "" : " ") + words[i];
    return joined;
}

}  // namespace

bool KeptValue(const std::string& text, int most) { return DigitsNumber(text, 1, most).has_value(); }

std::string FilmOptionsPath() { return SettingsPath(kFileName); }

FilmOptionsReport ReadFilmOptions() {
    FilmOptionsReport report;
    const auto lines = ReadSettingLines(kFileName, report.notices);
    if (!lines) {
        // This relies on ReadSettingLines having added a notice whenever it returns nothing;
        // back() on an empty list is undefined.
        report.notices.back() += ": printer defaults everywhere";
        return report;
    }
    for (const SettingLine& line : *lines) {
        const auto& w = line.words;
        // Missing words become empty strings, so the tests below can name them whatever the line's
        // length.
        const std::string first = w.size() > 1 ? w[1] : "", second = w.size() > 2 ? w[2] : "";
        if (w.size() == 2 && w[0] == "max-copies" && first.size() <= 4 &&
            first.find_first_not_of("0123456789") == std::string::npos && std::stoi(first) > 0) {
            // At most four digits passed the test, so the number is 1 to 9999 and cannot overflow.
            report.options.maxCopies = std::stoi(first);
        } else if (w.size() == 3 && w[0] == "film" && first.size() <= 15 &&
                   (second == "as-requested" || second == "printer-defaults")) {
            // A later line for the same title replaces the earlier one.
            report.options.asRequested[first] = second == "as-requested";
        } else if (w.size() == 3 && w[0] == "keep-films" && KeptValue(first, 3650) && KeptValue(second, 1 << 20)) {
            report.options.keptDays = std::stoi(first);
            report.options.keptMebibytes = std::stoi(second);
        } else if (w.size() >= 3 && w[0] == "annotations" && first.size() <= 15 &&
                   AnnotationFormatsValid(JoinedFrom(w, 2).c_str())) {
            report.options.annotationFormats[first] = JoinedFrom(w, 2);
        } else {
            report.notices.push_back(line.where + " is skipped: \"" + ShownText(line.text) + "\"");
        }
    }
    return report;
}

void ApplyFilmOptions(const FilmOptions& options) {
    // Old choices go before the new ones are set, so a title taken out of the options does not
    // keep its former choice.
    ClearFilmChoices();
    SetMaxCopies(options.maxCopies);
    for (const auto& [title, asRequested] : options.asRequested) SetFilmChoice(title.c_str(), asRequested ? 1 : 0);
    SetAnnotationFormats(nullptr, nullptr);
    for (const auto& [title, list] : options.annotationFormats) SetAnnotationFormats(title.c_str(), list.c_str());
    SetKeptFilms(options.keptDays, options.keptMebibytes);
}

bool WriteFilmOptions(const FilmOptions& options, std::string& error) {
    std::ostringstream text;
    text << "# How films are printed per called AE title: as-requested follows the modality's copies,\n"
            "# orientation, film size, magnification, densities and polarity; printer-defaults (the\n"
            "# default) prints as the printer is set.\n"
         << "max-copies " << options.maxCopies << "\n";
    for (const auto& [title, asRequested] : options.asRequested)
        text << "film " << title << (asRequested ? " as-requested\n" : " printer-defaults\n");
    if (!options.annotationFormats.empty())
        text << "# The Annotation Display Format IDs a title takes, each with its number of text positions.\n";
    for (const auto& [title, list] : options.annotationFormats) text << "annotations " << title << " " << list << "\n";
    text << "# The films' documents are kept for a reprint this many days, within this many MiB.\n"
         << "keep-films " << options.keptDays << " " << options.keptMebibytes << "\n";
    return WriteSettingsFile(kFileName, text.str(), error);
}

}  // namespace velmora
