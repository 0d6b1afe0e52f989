// The configuration file as found on disk, then the table's readers: the
// called AE title lookup and the event log lines that show AE titles.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config_file.h"
#include "event_log_text.h"
#include "palisandervox.h"
#include "printer_table.h"

namespace {

std::string directory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/velmora-fuzz-config-XXXXXX";
    directory = ::mkdtemp(pattern);
    velmora::SetConfigDirectory(directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    std::ofstream(velmora::GetConfigFilePath(), std::ios::binary).write(reinterpret_cast<const char*>(data), long(size));
    velmora::LoadConfigFile();
    const uint8_t called[16] = {'P', 'a', 'l', 'i', 's', 'a', 'n', 'd', 'e', 'r', 'v', 'o', 'x', ' ', ' ', ' '};
    // The log lines of an association accepted for the entry found, its title as the event carries it.
    if (const auto found = pvx::FindCalledPrinter(called)) {
        const std::string title(found->entry.aeTitle, strnlen(found->entry.aeTitle, sizeof found->entry.aeTitle));
        velmora::FormatServiceEvent(AssociationAccepted, uint32_t(found->index), title);
        velmora::FormatServiceEvent(EchoAnswered, uint32_t(found->index), title);
    }

    velmora::DeletePrinterEntry(1);
    return 0;
}
