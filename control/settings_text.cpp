/*
 * Turns small settings files into numbered lines of words and writes such files back whole.
 * ReadSettingLines opens the configuration folder first and reaches the file through that handle;
 * it returns the parsed lines and puts what it skipped or could not use into the caller's notices.
 */
#include "settings_text.h"

#include <filesystem>
#include <sstream>

#include "config_file.h"
#include "folder_files.h"
#include "shown_text.h"
#include "whole_file.h"

namespace velmora {
namespace {

// A hand-written file of a few lines: anything far longer is not one.
constexpr size_t kFileMost = 1 << 20;
constexpr size_t kLineMost = 4096;

}  // namespace

std::string SettingsPath(const std::string& fileName) { return (std::filesystem::path(ConfigDirectory()) / fileName).string(); }

std::optional<std::vector<SettingLine>> ReadSettingLines(const std::string& fileName, std::vector<std::string>& notices) {
    const std::string path = ShownText(SettingsPath(fileName));
    std::string error;
    std::vector<SettingLine> lines;
    const vx::FileHandle folder = vx::OpenFolder(ConfigDirectory(), false, error);
    // An empty list means no file, or a folder that did not open; nullopt is kept for a file that
    // is there but cannot be read.
    if (!folder.valid() || !vx::PresentIn(folder.get(), fileName)) return lines;
    const auto bytes = vx::ReadFileIn(folder.get(), fileName, kFileMost, error);
    if (!bytes) {
        notices.push_back("cannot use " + path + " (" + ShownText(error) + ")");
        return std::nullopt;
    }
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + " line " + std::to_string(number);
        // A line of exactly 4096 bytes still passes. The number counts skipped, blank and comment
        // lines too, so notices match an editor.
        if (line.size() > kLineMost) {
            notices.push_back(where + " is longer than " + std::to_string(kLineMost) + " bytes and is skipped");
            continue;
        }
        std::istringstream text(line);
        std::vector<std::string> words;
        for (std::string word; text >> word;) words.push_back(word);
        // Only a "#" that starts the first word makes a comment: "a #b" keeps "#b" as a word.
        if (!words.empty() && words[0][0] != '#') lines.push_back({where, line, std::move(words)});
    }
    return lines;
}

bool WriteSettingsFile(const std::string& fileName, const std::string& text, std::string& error) {
    const vx::FileHandle folder = vx::OpenFolder(ConfigDirectory(), true, error);
    return folder.valid() &&
           vx::WriteFileWhole(folder.get(), fileName, {{reinterpret_cast<const uint8_t*>(text.data()), text.size()}}, error);
}

}  // namespace velmora
