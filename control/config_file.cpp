#include "config_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "palisandervox.h"
#include "program_path.h"

namespace velmora {
namespace {

constexpr char kFileName[] = "PrintScpConfig.ini";
constexpr size_t kImageSize = sizeof(PrinterTable);

std::string configDirectory;

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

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

std::string ConfigDirectory() { return configDirectory.empty() ? vx::ProgramDirectory() : configDirectory; }

std::string GetConfigFilePath() { return (std::filesystem::path(ConfigDirectory()) / kFileName).string(); }

void LoadConfigFile() {
    PrinterTable image{};
    const std::string path = GetConfigFilePath();
    FileHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!file.valid()) return;  // the table keeps its empty content
    struct stat st {};
    const bool whole = ::fstat(file.get(), &st) == 0 && st.st_size == off_t(kImageSize) &&
                       ::pread(file.get(), &image, kImageSize, 0) == ssize_t(kImageSize);
    if (!whole) {
        // Missing, empty or of another length: the default image, and the
        // file cut to it so that later saves are read back whole.
        image = DefaultImage();
        if (WriteImage(file.get(), image)) ::ftruncate(file.get(), off_t(kImageSize));
    }
    MakeSafe(image);
    ReplaceLiveTable(image);
}

bool SaveConfigFile() {
    FileHandle file(::open(GetConfigFilePath().c_str(), O_RDWR | O_CLOEXEC));
    return file.valid() && WriteImage(file.get(), *GetPrinterInfoList());
}

bool DeletePrinterEntry(int index) {
    if (index == 0) return false;
    const PrinterTable& live = *GetPrinterInfoList();
    PrinterTable image{};
    std::memcpy(image.portText, live.portText, sizeof image.portText);
    const int used = std::clamp(live.entryCount, 0, kMaxPrinterEntries);
    for (int i = 0; i < used; ++i) {
        if (i != index) image.entries[image.entryCount++] = live.entries[i];
    }
    FileHandle file(::open(GetConfigFilePath().c_str(), O_RDWR | O_CLOEXEC));
    if (!file.valid() || !WriteImage(file.get(), image)) return false;
    ReplaceLiveTable(image);
    return true;
}

void SavePort(int port) {
    char text[sizeof(PrinterTable::portText)] = {};
    std::snprintf(text, sizeof text, "%d", port);
    FileHandle file(::open(GetConfigFilePath().c_str(), O_RDWR | O_CLOEXEC));
    if (!file.valid()) return;
    {
        PrinterTableWriteGuard guard;
        std::memcpy(GetPrinterInfoList()->portText, text, sizeof text);
    }
    WriteImage(file.get(), *GetPrinterInfoList());
}

}  // namespace velmora
