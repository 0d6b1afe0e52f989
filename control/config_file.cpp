/*
 * Moves the printer table between its live copy in memory and a fixed-size binary file that holds
 * the struct's own bytes. Loading and reloading build a local image, bound its count and texts,
 * and then copy it over the live table under the write guard. Ordinary saves pass through
 * WriteTable, which prefers a registered writer to the file; loading, reading and WriteConfigImage
 * use the file regardless. The directory and the writer are process-wide and have no lock here, so
 * they must be set before the calls that depend on them.
 */
#include "config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex_text.h"
#include "file_handle.h"
#include "folder_files.h"
#include "palisandervox.h"
#include "program_path.h"
#include "whole_file.h"

namespace velmora {
namespace {

constexpr char kFileName[] = "PrintScpConfig.ini";
// The file is the raw struct, so changing PrinterTable's fields, their order or their padding
// changes the file format and makes existing files unusable or misread.
constexpr size_t kImageSize = sizeof(PrinterTable);

std::string configDirectory;
// Where the table goes when it is saved, in place of the file (a service's).
std::function<bool(const PrinterTable&)> tableWriter;

}  // namespace

PrinterTable DefaultConfigImage() {
    // Zero-filling matters because unused entries and the tail of each text are written to the
    // file too.
    PrinterTable t{};
    t.entryCount = 1;
    std::strcpy(t.portText, "104");
    std::strcpy(t.entries[0].printerName, "Palisandervox");
    std::strcpy(t.entries[0].aeTitle, "Palisandervox");
    return t;
}

namespace {

// Writes from offset 0 and treats a short write as failure. A longer file keeps its tail, which is
// why LoadConfigFile also truncates.
bool WriteImage(int fd, const PrinterTable& image) {
    return ::pwrite(fd, &image, kImageSize, 0) == ssize_t(kImageSize);
}

// A file's content is trusted, but every text must end within its field and
// no reader may count more entries than the table holds; nothing else changes.
void MakeSafe(PrinterTable& t) {
    t.entryCount = EntryCount(t);
    t.portText[sizeof t.portText - 1] = 0;
    // Slots beyond the count are ended as well, so raising the count later exposes no text that
    // runs out of its field. A text that fills its field loses its last character.
    for (PrinterEntry& e : t.entries) {
        e.printerName[sizeof e.printerName - 1] = 0;
        e.aeTitle[sizeof e.aeTitle - 1] = 0;
    }
}

void ReplaceLiveTable(const PrinterTable& image) {
    // Callers finish their file work first, so the guard is held just for the copy.
    PrinterTableWriteGuard guard;
    std::memcpy(GetPrinterInfoList(), &image, kImageSize);
}


}  // namespace

void SetConfigDirectory(const std::string& directory) { configDirectory = directory; }

std::string ConfigDirectory() {
    // A directory set at run time wins over the built-in one, and the program's own directory is
    // the last resort.
    if (!configDirectory.empty()) return configDirectory;
    const std::string installed = VELMORA_CONFIG_DIR;
    return installed.empty() ? vx::ProgramDirectory() : installed;
}

std::vector<std::string> TakeConfigDirectory(const std::vector<std::string>& arguments) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // The option counts only with a value after it; a trailing "--config-dir" is passed on
        // like any other argument. If it is repeated, the last value stays.
        if (arguments[i] == "--config-dir" && i + 1 < arguments.size()) {
            SetConfigDirectory(arguments[++i]);
        } else {
            rest.push_back(arguments[i]);
        }
    }
    return rest;
}

std::string GetConfigFilePath() { return (std::filesystem::path(ConfigDirectory()) / kFileName).string(); }

namespace {

std::string Describe(int error) { return std::strerror(error); }

// The configuration folder, as the administrator named it; every file in it
// is opened by name from here (see folder_files.h).
vx::FileHandle ConfigFolder(bool create, std::string& error) { return vx::OpenFolder(ConfigDirectory(), create, error); }

// The first free name beside the file: PrintScpConfig.ini.YYYYMMDD-hhmmss(-n).bak.
std::string KeepingName(int folder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string(kFileName) + "." + stamp;
    std::string name = base + ".bak";
    // Numbering starts at 2: when the plain ".bak" name is taken, "-2.bak" is tried, then
    // "-3.bak". The name is free only at the moment of the check.
    for (int n = 2; vx::PresentIn(folder, name); ++n) name = base + "-" + std::to_string(n) + ".bak";
    return name;
}

// Copies the file's bytes to a new file beside it, readable by no more
// users than the file itself; its path, or nothing.
std::optional<std::string> KeepOldBytes(int folder, int fd, const struct stat& file) {
    std::vector<uint8_t> bytes(static_cast<size_t>(file.st_size));
    if (!vx::ReadAllAt(fd, bytes, 0)) return std::nullopt;
    const std::string name = KeepingName(folder);
    // O_EXCL makes the open fail if the name was taken since KeepingName looked, so an existing
    // copy is not overwritten. The mask drops execute and set-ID bits.
    vx::FileHandle kept(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file.st_mode & 0666));
    // The umask may have narrowed the mode given to openat, so fchmod sets it again. The fsync
    // comes before success is reported because the caller then overwrites the original.
    if (!kept.valid() || ::fchmod(kept.get(), file.st_mode & 0666) != 0 ||
        ::write(kept.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(kept.get()) != 0) {
        ::unlinkat(folder, name.c_str(), 0);
        return std::nullopt;
    }
    return (std::filesystem::path(ConfigDirectory()) / name).string();
}

// The file opened for writing in place, or not at all.
vx::FileHandle OpenForWriting() {
    std::string error;
    const vx::FileHandle folder = ConfigFolder(false, error);
    // Without O_CREAT, a save fails when the file is missing instead of creating it.
    return folder.valid() ? vx::OpenFileIn(folder.get(), kFileName, O_RDWR, error) : vx::FileHandle(-1);
}

// Writes the image over the start of the existing file, or hands it to the table writer.
bool WriteTable(const PrinterTable& image) {
    if (tableWriter) return tableWriter(image);
    const vx::FileHandle file = OpenForWriting();
    return file.valid() && WriteImage(file.get(), image);
}

}  // namespace

ConfigFileContent ReadConfigFile() {
    ConfigFileContent content;
    const std::string path = GetConfigFilePath();
    std::string error;
    const vx::FileHandle folder = ConfigFolder(false, error);
    // Absence is tested apart from other failures so that callers can tell them apart; a folder
    // that cannot be opened leaves `missing` false.
    if (folder.valid() && !vx::PresentIn(folder.get(), kFileName)) {
        content.missing = true;
        content.problem = path + " does not exist";
        return content;
    }
    vx::FileHandle file = folder.valid() ? vx::OpenFileIn(folder.get(), kFileName, O_RDONLY, error) : vx::FileHandle(-1);
    if (!file.valid()) {
        content.problem = "cannot read the configuration in " + ConfigDirectory() + ": " + error;
        return content;
    }
    struct stat st {};
    PrinterTable image{};
    if (::fstat(file.get(), &st) != 0 || st.st_size != off_t(kImageSize)) {
        content.problem = path + " is " + std::to_string(st.st_size) + " bytes long instead of " +
                          std::to_string(kImageSize);
        return content;
    }
    if (::pread(file.get(), &image, kImageSize, 0) != ssize_t(kImageSize)) {
        content.problem = "cannot read " + path + ": " + Describe(errno);
        return content;
    }
    MakeSafe(image);
    content.image = image;
    return content;
}

ConfigLoadReport LoadConfigFile() {
    ConfigLoadReport report;
    const std::string path = GetConfigFilePath();
    std::string error;
    const vx::FileHandle folder = ConfigFolder(true, error);
    if (!folder.valid()) {
        report.notices.push_back(error);
        return report;  // the table keeps its empty content
    }
    bool writable = true;
    vx::FileHandle file = vx::OpenFileIn(folder.get(), kFileName, O_RDWR | O_CREAT, error);
    if (!file.valid()) {
        // Saved at once, because the second open below can change errno and the notices must give
        // the first reason.
        const int openError = errno;
        // Only these refusals of write access lead to a read-only attempt; other errors end the
        // load with the live table untouched.
        if (openError != EACCES && openError != EROFS && openError != EPERM) {
            report.notices.push_back("cannot use the configuration in " + ConfigDirectory() + ": " + error);
            return report;  // a link or a non-file is never read or written
        }
        writable = false;
        file = vx::OpenFileIn(folder.get(), kFileName, O_RDONLY, error);
        if (!file.valid()) {
            report.notices.push_back("cannot read the configuration " + path + ": " + Describe(openError));
            return report;
        }
        report.notices.push_back("the configuration " + path + " is read-only (" + Describe(openError) +
                                 "): changes made now are not saved");
    }
    PrinterTable image{};
    struct stat st {};
    const off_t size = ::fstat(file.get(), &st) == 0 ? st.st_size : -1;
    // A file just created by the open above has size 0, so it is not whole and receives the
    // defaults without a notice about its length.
    const bool whole = size == off_t(kImageSize) && ::pread(file.get(), &image, kImageSize, 0) == ssize_t(kImageSize);
    if (!whole) {
        image = DefaultConfigImage();
        // A file of another length may be a site's configuration with a
        // byte too many: its bytes are kept before the defaults replace it.
        std::optional<std::string> kept;
        if (size > 0) {
            kept = KeepOldBytes(folder.get(), file.get(), st);
            report.notices.push_back(path + " is " + std::to_string(size) + " bytes long instead of " +
                                     std::to_string(kImageSize) + ": " +
                                     (kept ? "its bytes are kept in " + *kept + ", the defaults replace it"
                                           : std::string("its bytes could not be kept, so it is left as it is "
                                                         "and the defaults are used for this run")));
        }
        // The file is overwritten only when nothing can be lost. An empty file is filled; one of
        // 615 bytes is rewritten and cut to 614 once its copy exists; without that copy it stays
        // as it is.
        if (writable && (size <= 0 || kept)) {
            if (!WriteImage(file.get(), image) || ::ftruncate(file.get(), off_t(kImageSize)) != 0)
                report.notices.push_back("cannot write the default configuration to " + path + ": " + Describe(errno));
        } else if (!writable) {
            report.notices.push_back("the defaults are used for this run; " + path + " is not changed");
        }
    }
    MakeSafe(image);
    ReplaceLiveTable(image);
    report.loaded = true;
    return report;
}

ConfigLoadReport ReloadConfigFile() {
    ConfigLoadReport report;
    const ConfigFileContent content = ReadConfigFile();
    if (!content.image) {
        report.notices.push_back(content.problem);
        return report;
    }
    // ReadConfigFile has already bounded this image, so it can go live directly.
    ReplaceLiveTable(*content.image);
    report.loaded = true;
    return report;
}

bool SaveConfigFile() { return WriteTable(*GetPrinterInfoList()); }

void SetTableWriter(std::function<bool(const PrinterTable&)> writer) { tableWriter = std::move(writer); }

// Taken by value, so the corrections are made to a local copy and not to the caller's table.
void SetLiveTable(PrinterTable image) {
    MakeSafe(image);
    ReplaceLiveTable(image);
}

std::string TableHex(const PrinterTable& image) {
    // Two digits for each byte, so 614 bytes give 1228 characters. The text carries the struct's
    // layout, which both ends must share.
    return HexText({reinterpret_cast<const uint8_t*>(&image), kImageSize});
}

std::optional<PrinterTable> TableFromHex(std::string_view text) {
    const auto bytes = BytesFromHex(text);
    // The exact length is checked first because the memcpy below reads kImageSize bytes.
    if (!bytes || bytes->size() != kImageSize) return std::nullopt;
    PrinterTable image{};
    std::memcpy(&image, bytes->data(), kImageSize);
    MakeSafe(image);
    return image;
}

PrinterTable WithoutEntry(const PrinterTable& table, int index) {
    PrinterTable image{};
    std::memcpy(image.portText, table.portText, sizeof image.portText);
    const int used = EntryCount(table);
    for (int i = 0; i < used; ++i) {
        // The new count doubles as the write position, which closes the gap: with three entries
        // and index 1, entries 0 and 2 land in slots 0 and 1 and the count ends at 2.
        if (i != index) image.entries[image.entryCount++] = table.entries[i];
    }
    return image;
}

// Bypasses the table writer and creates the folder if needed. The image is written as given, so
// its count and texts must already be within bounds.
bool WriteConfigImage(const PrinterTable& image, std::string& error) {
    const vx::FileHandle folder = ConfigFolder(true, error);
    return folder.valid() &&
           vx::WriteFileWhole(folder.get(), kFileName, {{reinterpret_cast<const uint8_t*>(&image), kImageSize}}, error);
}

bool DeletePrinterEntry(int index) {
    if (index == 0) return false;
    const PrinterTable image = WithoutEntry(*GetPrinterInfoList(), index);
    // Saved before the live table changes, so a failed save leaves memory as it was.
    if (!WriteTable(image)) return false;
    ReplaceLiveTable(image);
    return true;
}

void PutPortText(PrinterTable& table, const std::string& port) {
    // Clearing first removes old digits: "104" laid over "11112" would otherwise read "10412". It
    // also supplies the final zero, since copy adds none and stops one byte short of the field.
    std::memset(table.portText, 0, sizeof table.portText);
    port.copy(table.portText, sizeof table.portText - 1);
}

bool SavePort(int port) {
    PrinterTable image = *GetPrinterInfoList();
    PutPortText(image, std::to_string(port));
    if (!WriteTable(image)) return false;
    // Only the port text is changed in the live table, so entries altered while the save ran are
    // not put back to the older copy.
    PrinterTableWriteGuard guard;
    PutPortText(*GetPrinterInfoList(), std::to_string(port));
    return true;
}

// A count of -3 gives 0 and one above kMaxPrinterEntries gives that maximum, so loops bounded by
// this stay inside the entries array.
int EntryCount(const PrinterTable& table) { return std::clamp(table.entryCount, 0, kMaxPrinterEntries); }

// The length search stops at `size`, so a field with no zero byte yields all its characters and
// nothing beyond.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string EntryTitle(const PrinterEntry& entry) { return FieldText(entry.aeTitle, sizeof entry.aeTitle); }

std::string EntryPrinter(const PrinterEntry& entry) { return FieldText(entry.printerName, sizeof entry.printerName); }

// With duplicate titles the lowest position is returned.
std::optional<int> IndexOf(const PrinterTable& table, const std::string& title) {
    for (int i = 0; i < EntryCount(table); ++i)
        if (EntryTitle(table.entries[i]) == title) return i;
    return std::nullopt;
}

}  // namespace velmora
