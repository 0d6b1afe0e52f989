// How films are printed per called AE title: as the modality asked, or with
// the printer's defaults (the default everywhere), and the bound on copies.
// Kept in the text file "PrintScpFilm.txt" beside PrintScpConfig.ini:
//     # a comment
//     max-copies 10
//     film CT_SCANNER as-requested
//     film MR_1 printer-defaults
//     annotations CT_SCANNER 1=2 LABELS=6
//     keep-films 30 1024
// (the Annotation Display Format IDs a title takes and the text positions
// each lays out; without a line, "1" to "6"; and how long the films' documents
// are kept for a reprint: days and MiB, whichever ends first). An absent file means printer defaults everywhere; a line that cannot be
// read is reported and skipped.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmora {

struct FilmOptions {
    int maxCopies = 10;
    std::map<std::string, bool> asRequested;  // by AE title
    std::map<std::string, std::string> annotationFormats;  // by AE title: "ID=N ID=N …"
    int keptDays = 30;
    int keptMebibytes = 1024;
};

struct FilmOptionsReport {
    FilmOptions options;
    std::vector<std::string> notices;
};

std::string FilmOptionsPath();
// A number of days (up to `most`) or MiB as keep-films takes it.
bool KeptValue(const std::string& text, int most);
FilmOptionsReport ReadFilmOptions();
// Hands the choices to the print service, for associations from now on.
void ApplyFilmOptions(const FilmOptions& options);
// Writes the file whole (a temporary file, then renamed); false with the reason.
bool WriteFilmOptions(const FilmOptions& options, std::string& error);

}  // namespace velmora
