#include "spool_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config_file.h"
#include "palisandervox.h"
#include "service_control.h"
#include "spool_files.h"

namespace velmora {
namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: velmora spool [--config-dir DIR] [list]     the films kept because a printer did not take them\n"
                 "       velmora spool [--config-dir DIR] retry      hand them to their printers now\n"
                 "       velmora spool [--config-dir DIR] discard NAME   drop one film for good\n");
    return 2;
}

bool Configured(const std::string& printer) {
    const PrinterTable& t = *GetPrinterInfoList();
    for (int i = 0; i < std::min(std::max(t.entryCount, 0), kMaxPrinterEntries); ++i)
        if (printer == std::string(t.entries[i].printerName, strnlen(t.entries[i].printerName, sizeof t.entries[i].printerName)))
            return true;
    return false;
}

}  // namespace

int RunSpoolCommand(const std::vector<std::string>& arguments) {
    const std::vector<std::string> words = TakeConfigDirectory(arguments);
    const std::string command = words.empty() ? "list" : words[0];
    const std::filesystem::path spool = SpoolFolderBeside(ConfigDirectory());
    if (command == "list" && words.size() <= 1) {
        LoadConfigFile();
        const auto jobs = vx::ListSpooledJobs(spool);
        std::printf("%zu film(s) in %s\n", jobs.size(), spool.c_str());
        for (const auto& job : jobs) {
            std::printf("%s  printer \"%s\"%s  job %s  accepted %s\n", job.file.c_str(), job.printer.c_str(),
                        Configured(job.printer) ? "" : " (no longer in the configuration)", job.document.c_str(),
                        job.accepted.c_str());
        }
        return 0;
    }
    if (command == "retry" && words.size() == 1) {
        LoadConfigFile();
        SetPrintFoldersBeside(ConfigDirectory());
        const int printed = RetrySpooledJobs();
        std::printf("%d film(s) printed, %zu still in the spool\n", printed, vx::ListSpooledJobs(spool).size());
        return 0;
    }
    if (command == "discard" && words.size() == 2) {
        if (!vx::RemoveSpooledJob(spool, words[1])) {
            std::fprintf(stderr, "velmora: no film %s in %s\n", words[1].c_str(), spool.c_str());
            return 1;
        }
        std::printf("%s discarded\n", words[1].c_str());
        return 0;
    }
    return Usage();
}

}  // namespace velmora
