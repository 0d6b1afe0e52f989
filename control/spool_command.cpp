/*
 * Lists the films in the spool, retries them or drops one, and returns the exit code. Listing
 * reads the folders directly; retry and discard first ask a service running on this folder and act
 * in this process only when no answer comes. TakeConfigDirectory and ActAsFolderOwner have to come
 * before the spool or the configuration is touched. The branches test the command together with
 * its word count, so what falls through to the end is a usage error.
 */
#include "spool_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "command_usage.h"
#include "config_file.h"
#include "control_socket.h"
#include "folder_owner.h"
#include "palisandervox.h"
#include "service_control.h"
#include "shown_text.h"
#include "spool_files.h"

namespace velmora {
namespace {

constexpr char kUsage[] =
    "usage: velmora spool [--config-dir DIR] [list]     the films kept because a printer did not take them\n"
    "       velmora spool [--config-dir DIR] retry      hand them to their printers now\n"
    "       velmora spool [--config-dir DIR] retry NAME  put a film held aside back to wait for its printer\n"
    "       velmora spool [--config-dir DIR] discard NAME   drop one film for good (waiting or held aside)\n";

// Looks in the live table, so it answers for the configuration file only after readTable has
// loaded it.
bool Configured(const std::string& printer) {
    const PrinterTable& t = *GetPrinterInfoList();
    for (int i = 0; i < EntryCount(t); ++i)
        if (printer == EntryPrinter(t.entries[i])) return true;
    return false;
}

// What the running service answers to an action on its films, where one
// runs on this folder: it carries them out, its spool being its own.
std::optional<std::string> AskTheService(const std::string& request) {
    return AskService(ControlSocketPath(ConfigDirectory()), request);
}

// The service's refusal or error, as the command says it.
int Refused(const std::string& answer) {
    if (answer.rfind("refused", 0) == 0) return Refuse("you may not administer this service (root and the members of its group may)");
    // Gives the first line without its leading word: "error spool is busy\nmore" becomes "spool is
    // busy". With no space, npos + 1 wraps to 0 and the whole first line is kept.
    const size_t space = answer.find(' ');
    return Refuse(answer.substr(space + 1, answer.find('\n') - space - 1));
}

}  // namespace

int RunSpoolCommand(const std::vector<std::string>& arguments) {
    if (AsksForHelp(arguments)) return ShowUsage(kUsage, true);
    const std::vector<std::string> words = TakeConfigDirectory(arguments);
    if (const auto unknown = UnknownOption(words, {})) return ShowUsage(kUsage, false, "unknown option \"" + *unknown + "\"");
    const std::string command = words.empty() ? "list" : words[0];
    const std::filesystem::path spool = SpoolFolderBeside(ConfigDirectory());
    if (std::string error; !ActAsFolderOwner(ConfigDirectory(), error)) return Refuse(error);
    // The configuration is read, never written: the spool only names its printers.
    const auto readTable = [] {
        const ConfigLoadReport table = ReloadConfigFile();
        for (const auto& notice : table.notices) Tell(notice);
        return table.loaded;
    };
    if (command == "list" && words.size() <= 1) {
        // A configuration that does not load is no reason to stop here: the films are listed all
        // the same, and only the note about their printer depends on it.
        readTable();
        std::string error;
        const auto jobs = vx::ListSpooledJobs(spool, &error);
        // An empty list alone would not show whether the spool is empty or could not be listed, so
        // the error text decides.
        if (!error.empty()) return Refuse("cannot list the spool: " + error);
        std::printf("%zu film(s) in %s\n", jobs.size(), ShownText(spool.string(), 1000).c_str());
        for (const auto& job : jobs) {
            if (job.damaged) {
                std::printf("%s  cannot be read: the service moves it to %s\n", ShownText(job.file).c_str(), vx::kDamagedFolder);
                continue;
            }
            std::printf("%s  printer \"%s\"%s  job %s  accepted %s\n", ShownText(job.file).c_str(),
                        ShownText(job.printer).c_str(), Configured(job.printer) ? "" : " (no longer in the configuration)",
                        ShownText(job.document).c_str(), ShownText(job.accepted).c_str());
        }
        // Films held aside wait for an administrator, not for their printer.
        for (const char* aside : {vx::kRefusedFolder, vx::kDamagedFolder}) {
            const auto held = vx::ListHeldAside(spool, aside);
            if (held.empty()) continue;
            // `aside` is compared as a pointer, which works because the loop takes it from the
            // same constants; a copied string would not match.
            std::printf("%zu film(s) held aside in %s (%s)\n", held.size(), ShownText((spool / aside).string(), 1000).c_str(),
                        aside == vx::kRefusedFolder ? "their printer refuses them" : "their files cannot be read");
            for (const auto& name : held) std::printf("%s\n", ShownText(name).c_str());
        }
        return 0;
    }
    if (command == "retry" && words.size() == 1) {
        if (const auto answer = AskTheService("retry")) {
            // "retried PRINTED LEFT", then why films still wait.
            unsigned long printed = 0, left = 0;
            // Both numbers must be read, else the answer is handled as a refusal. "retried 3 1"
            // reports 3 printed and 1 left, and the command exits with 1.
            if (std::sscanf(answer->c_str(), "retried %lu %lu", &printed, &left) != 2) return Refused(*answer);
            std::printf("%lu film(s) printed, %lu still in the spool\n", printed, left);
            if (left == 0) return 0;
            std::fputs(ShownText(answer->substr(answer->find('\n') + 1), 4096).c_str(), stderr);
            return 1;
        }
        // Unlike the listing, a retry in this process needs the configuration, so one that does
        // not load ends the command.
        if (!readTable()) return 1;
        SetPrintFoldersBeside(ConfigDirectory());
        char why[4096] = {};
        const int printed = RetrySpooledJobs(why, sizeof why);
        std::string error;
        // Counted from the folder after the retry, not worked out from `printed`, so a film that
        // arrived meanwhile counts too.
        const size_t left = vx::ListSpooledJobs(spool, &error).size();
        if (!error.empty()) return Refuse("cannot list the spool: " + error);
        const std::string done = std::to_string(printed) + " film(s) printed, " + std::to_string(left) + " still in the spool";
        std::printf("%s\n", done.c_str());
        // What still waits is said with why, and is no success.
        if (left == 0) return 0;
        std::fputs(ShownText(why, sizeof why).c_str(), stderr);
        return 1;
    }
    if ((command == "discard" || command == "retry") && words.size() == 2) {
        // Through the service's own steps, so that the film's history says it:
        // by the service where one runs, else here.
        const bool discard = command == "discard";
        if (const auto answer = AskTheService(command + " " + words[1])) {
            // Only this exact answer is success; a refusal and an error both go to Refused, which
            // tells them apart.
            if (*answer != "done\n") return Refused(*answer);
        } else {
            SetPrintFoldersBeside(ConfigDirectory());
            char why[512] = {};
            // Both functions take the same arguments, so the command just picks one; `why` is what
            // Refuse shows when it returns false.
            if (!(discard ? DiscardFilm : RetryHeldFilm)(words[1].c_str(), why, sizeof why)) return Refuse(why);
        }
        std::printf("%s %s\n", ShownText(words[1]).c_str(), discard ? "discarded" : "put back in the spool");
        return 0;
    }
    if (command == "discard" && words.size() == 1) return ShowUsage(kUsage, false, "discard takes the NAME of a film (velmora spool list)");
    if (command != "list" && command != "retry" && command != "discard")
        return ShowUsage(kUsage, false, "unknown command \"" + command + "\"");
    // Reached by a known command with too many words, such as "retry A B".
    return ShowUsage(kUsage, false, command + " takes " + (command == "discard" ? "one NAME" : "no more than one NAME"));
}

}  // namespace velmora
