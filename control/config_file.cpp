#include "config_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_handle.h"
#include "palisandervox.h"
#include "program_path.h"
#include "whole_file.h"

namespace velmora {
namespace {

constexpr char kFileName[] = "PrintScpConfig.ini";
constexpr size_t kImageSize = sizeof(PrinterTable);

std::string configDirectory;


PrinterTable DefaultImage() {
    PrinterTable t{};
    t.entryCount = 1;
    std::strcpy(t.portText, "104");
    std::strcpy(t.entries[0].printerName, "Palisandervox");
    std::strcpy(t.entries[0].aeTitle, "Palisandervox");
    return t;
}

bool WriteImage(int fd, const PrinterTable& image) {
    return ::pwrite(fd, &image, kImageSize, 0) == ssize_t(kImageSize);
}

// A file's content is trusted, but every text must end within its field and
// no reader may count more entries than the table holds; nothing else changes.
void MakeSafe(PrinterTable& t) {
    t.entryCount = std::clamp(t.entryCount, 0, kMaxPrinterEntries);
    t.portText[sizeof t.portText - 1] = 0;
    for (PrinterEntry& e : t.entries) {
        e.printerName[sizeof e.printerName - 1] = 0;
        e.aeTitle[sizeof e.aeTitle - 1] = 0;
    }
}

void ReplaceLiveTable(const PrinterTable& image) {
    PrinterTableWriteGuard guard;
    std::memcpy(GetPrinterInfoList(), &image, kImageSize);
}


}  // namespace

void SetConfigDirectory(const std::string& directory) { configDirectory = directory; }

std::string ConfigDirectory() {
    if (!configDirectory.empty()) return configDirectory;
    const std::string installed = VELMORA_CONFIG_DIR;
    return installed.empty() ? vx::ProgramDirectory() : installed;
}

std::vector<std::string> TakeConfigDirectory(const std::vector<std::string>& arguments) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < arguments.size(); ++i) {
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

// The first free name beside the file: PrintScpConfig.ini.YYYYMMDD-hhmmss(-n).bak.
std::string KeepingName(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = path + "." + stamp + ".bak";
    for (int n = 2; std::filesystem::exists(name); ++n) name = path + "." + stamp + "-" + std::to_string(n) + ".bak";
    return name;
}

// Copies the file's bytes to a new file beside it; its name, or nothing.
std::optional<std::string> KeepOldBytes(int fd, const std::string& path, off_t size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (::pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) return std::nullopt;
    const std::string name = KeepingName(path);
    vx::FileHandle kept(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!kept.valid() || ::write(kept.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
        ::fsync(kept.get()) != 0) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return name;
}

}  // namespace

ConfigLoadReport LoadConfigFile() {
    ConfigLoadReport report;
    const std::string path = GetConfigFilePath();
    std::error_code error;
    std::filesystem::create_directories(ConfigDirectory(), error);
    if (error) {
        report.notices.push_back("cannot create the configuration folder " + ConfigDirectory() + ": " + error.message());
        return report;  // the table keeps its empty content
    }
    bool writable = true;
    vx::FileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!file.valid()) {
        const int openError = errno;
        writable = false;
        file = vx::FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    const bool whole = size == off_t(kImageSize) && ::pread(file.get(), &image, kImageSize, 0) == ssize_t(kImageSize);
    if (!whole) {
        image = DefaultImage();
        // A file of another length may be a site's configuration with a
        // byte too many: its bytes are kept before the defaults replace it.
        std::optional<std::string> kept;
        if (size > 0) {
            kept = KeepOldBytes(file.get(), path, size);
            report.notices.push_back(path + " is " + std::to_string(size) + " bytes long instead of " +
                                     std::to_string(kImageSize) + ": " +
                                     (kept ? "its bytes are kept in " + *kept + ", the defaults replace it"
                                           : std::string("its bytes could not be kept, so it is left as it is "
                                                         "and the defaults are used for this run")));
        }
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

bool SaveConfigFile() {
    vx::FileHandle file(::open(GetConfigFilePath().c_str(), O_RDWR | O_CLOEXEC));
    return file.valid() && WriteImage(file.get(), *GetPrinterInfoList());
}

PrinterTable WithoutEntry(const PrinterTable& table, int index) {
    PrinterTable image{};
    std::memcpy(image.portText, table.portText, sizeof image.portText);
    const int used = std::clamp(table.entryCount, 0, kMaxPrinterEntries);
    for (int i = 0; i < used; ++i) {
        if (i != index) image.entries[image.entryCount++] = table.entries[i];
    }
    return image;
}

bool WriteConfigImage(const PrinterTable& image, std::string& error) {
    return vx::WriteFileWhole(GetConfigFilePath(), {{reinterpret_cast<const uint8_t*>(&image), kImageSize}}, error);
}

bool DeletePrinterEntry(int index) {
    if (index == 0) return false;
    const PrinterTable image = WithoutEntry(*GetPrinterInfoList(), index);
    vx::FileHandle file(::open(GetConfigFilePath().c_str(), O_RDWR | O_CLOEXEC));
    if (!file.valid() || !WriteImage(file.get(), image)) return false;
    ReplaceLiveTable(image);
    return true;
}

void PutPortText(PrinterTable& table, const std::string& port) {
    std::memset(table.portText, 0, sizeof table.portText);
    port.copy(table.portText, sizeof table.portText - 1);
}

void SavePort(int port) {
    vx::FileHandle file(::open(GetConfigFilePath().c_str(), O_RDWR | O_CLOEXEC));
    if (!file.valid()) return;
    {
        PrinterTableWriteGuard guard;
        PutPortText(*GetPrinterInfoList(), std::to_string(port));
    }
    WriteImage(file.get(), *GetPrinterInfoList());
}

}  // namespace velmora
