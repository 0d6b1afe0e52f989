// The configuration file as found on disk, then the table's readers: the
// called AE title lookup and the event log lines that show AE titles.
#include <cstdio>
#include <cstdlib>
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
    pvx::FindCalledPrinter(called);
    for (uint32_t index = 0; index < 6; ++index) {
        velmora::FormatServiceEvent(AssociationAccepted, index, *GetPrinterInfoList());
        velmora::FormatServiceEvent(EchoAnswered, index, *GetPrinterInfoList());
    }
    velmora::DeletePrinterEntry(1);
    return 0;
}
