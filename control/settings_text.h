// The hand-written settings files beside PrintScpConfig.ini
// (PrintScpFilm.txt, PrintScpAccess.txt): lines of words, "#" comments,
// read without following a link and written whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct SettingLine {
    std::string where;  // "<path> line <n>", for notices
    std::string text;
    std::vector<std::string> words;  // never empty
};

// The file's lines that say something; an absent file has none. Nothing,
// with the reason in `notices`, when it cannot be read; a line longer than
// a few KiB is reported and left out.
std::optional<std::vector<SettingLine>> ReadSettingLines(const std::string& fileName, std::vector<std::string>& notices);
// Writes the file whole (a temporary file, then renamed); false with the reason.
bool WriteSettingsFile(const std::string& fileName, const std::string& text, std::string& error);
// The file's path in the configuration folder.
std::string SettingsPath(const std::string& fileName);

}  // namespace velmora
