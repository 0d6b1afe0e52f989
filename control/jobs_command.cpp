/*
 * Runs the "jobs" command: lists the history, shows one record, prints a kept film again or
 * exports its PDF. RunJobsCommand separates options from words, checks them, and then chooses the
 * identity the work is done under. Export leaves the process as the caller and reads the film in a
 * child that acts as the folder's owner; the other commands switch the process itself to that
 * owner before they touch the history. Reprint asks a running service first and makes the new job
 * itself when no answer comes.
 */
#include "jobs_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_usage.h"
#include "config_file.h"
#include "control_socket.h"
#include "film_options.h"
#include "folder_owner.h"
#include "job_list.h"
#include "number_text.h"
#include "palisandervox.h"
#include "service_control.h"
#include "shown_text.h"
#include "socket_io.h"
#include "spool_files.h"
#include "whole_file.h"
#include "folder_files.h"

namespace velmora {
namespace {

// A calendar date as --since takes it: YYYY-MM-DD.
bool IsDate(const std::string& text) {
    // The trailing %c must find nothing, so a result of exactly 3 means the text ends after the
    // day. "2024-05-1x" has ten characters and both dashes in place, but fills the fourth field
    // and is turned down.
    int year = 0, month = 0, day = 0;
    char end = 0;
    return text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) == 3 && text[4] == '-' &&
           text[7] == '-' && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

constexpr char kUsage[] =
    "usage: velmora jobs [--config-dir DIR] [list] [--json] [--since YYYY-MM-DD] [--ae AE] [--printer NAME]\n"
    "                    [--status STATUS] [--limit N]   the films of the history, newest first\n"
    "       velmora jobs [--config-dir DIR] show ID [--json]   one film's record\n"
    "       velmora jobs [--config-dir DIR] reprint ID [--printer NAME] [--copies N]\n"
    "                    print a kept film again, as a new job (on another printer of the configuration)\n"
    "       velmora jobs [--config-dir DIR] export ID FILE   write a kept film's PDF to FILE\n"
    "  STATUS: accepted, in the spool, handed to the printer, printed, failed, canceled, refused, damaged, discarded\n";

std::optional<int64_t> JobId(const std::string& text) { return DigitsNumber(text, 0, INT64_MAX); }

// With whole, one field to a line for show; otherwise the single line of list, where the info is
// added in brackets when there is any.
void PrintRow(const JobRow& r, bool whole) {
    if (whole) {
        const std::pair<const char*, std::string> fields[] = {
            {"id", std::to_string(r.id)}, {"time", r.time},       {"status", r.status},
            {"printer", r.printer},       {"calling_ae", r.callingAe}, {"called_ae", r.calledAe},
            {"copies", std::to_string(r.copies)}, {"label", r.label}, {"info", r.info},
            {"peer", r.peer},             {"document", r.document}, {"uid", r.uid},
            {"updated", r.updated},       {"kept", r.kept.empty() ? "no" : "yes"},
            {"reprint_of", r.reprintOf > 0 ? std::to_string(r.reprintOf) : ""}};
        for (const auto& [name, value] : fields) std::printf("%-11s %s\n", name, ShownText(value, 300).c_str());
        return;
    }
    // The strings made in these arguments live until printf returns, so their c_str() pointers
    // stay valid for the call.
    std::printf("%6lld  %s  %-22s  %-15s -> %-15s  %s, %d cop%s%s\n", static_cast<long long>(r.id), r.time.c_str(),
                ShownText(r.status).c_str(), ShownText(r.callingAe).c_str(), ShownText(r.calledAe).c_str(),
                ShownText(r.printer).c_str(), r.copies, r.copies == 1 ? "y" : "ies",
                r.info.empty() ? "" : (" (" + ShownText(r.info) + ")").c_str());
}

// The kept film of a job: its PDF, or why there is none.
std::optional<std::vector<uint8_t>> KeptDocument(int64_t id, std::string& why) {
    // Finds the job's row by its ID, then reads the file its kept field names in the kept films'
    // folder. A history that does not exist yet gives no rows, and so the same reason as an
    // unknown job.
    JobFilter filter;
    filter.id = id;
    const auto rows = ReadJobs(filter, why);
    if (!rows) return std::nullopt;
    if (rows->empty()) {
        why = "no job " + std::to_string(id) + " in the history";
        return std::nullopt;
    }
    if (rows->front().kept.empty()) {
        why = "the film of job " + std::to_string(id) + " is no longer kept";
        return std::nullopt;
    }
    auto pdf = vx::ReadSpooledDocument(KeptFilmsFolder(), rows->front().kept);
    if (!pdf) why = "the kept film of job " + std::to_string(id) + " cannot be read";
    return pdf;
}

// The kept film of a job read as the folder's owner, in a process of its
// own: the command itself stays the caller, who writes the caller's file
// (root's own folder, a home the service user may not enter).
// A kept film's document is a page's PDF: never near this.
constexpr size_t kMostDocument = size_t(1) << 31;

std::optional<std::vector<uint8_t>> KeptDocumentAsOwner(int64_t id, std::string& why) {
    int ends[2];
    // The comma expression stores the reason before the empty result is returned; errno is read at
    // once, before another call can change it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return why = std::strerror(errno), std::nullopt;
    // The change of user is made in the child alone, so the parent keeps its own rights for
    // writing the file. The two share nothing but the socket pair: the child sends one byte and a
    // body, then exits.
    const pid_t child = ::fork();
    if (child < 0) {
        why = std::strerror(errno);
        ::close(ends[0]), ::close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(ends[0]);
        std::string error;
        std::optional<std::vector<uint8_t>> pdf;
        if (ActAsFolderOwner(ConfigDirectory(), error)) pdf = KeptDocument(id, error);
        // A byte says which follows: 1 the document, 0 why there is none.
        const uint8_t kind = pdf ? 1 : 0;
        const std::vector<uint8_t> body = pdf ? std::move(*pdf) : std::vector<uint8_t>(error.begin(), error.end());
        // The end of the stream alone cannot tell a whole document from one cut short, so the exit
        // status says whether both sends succeeded.
        const bool sent = vx::SendAll(ends[1], {&kind, 1}) && vx::SendAll(ends[1], body);
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    // The parent's copy of the child's end is closed by now, so the stream ends when the child
    // exits. Reading comes before waitpid because a child with a large document blocks on a full
    // socket buffer and would not exit while the parent waited.
    const std::string whole = ReadUntil(ends[0], 0, kMostDocument).value_or(std::string());
    const std::vector<uint8_t> received(whole.begin(), whole.end());
    ::close(ends[0]);
    int status = 0;
    // A signal can interrupt the wait; it is taken up again so that the child is reaped and its
    // status is set.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // No kind byte, a child ended by a signal or a failed send all leave the content in doubt, so
    // nothing of it is used.
    if (received.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the kept film of job " + std::to_string(id) + " could not be read";
        return std::nullopt;
    }
    // After a 0 byte the rest is the child's reason as text; after a 1 it is the PDF, without the
    // leading byte.
    if (received[0] == 0) return why.assign(received.begin() + 1, received.end()), std::nullopt;
    return std::vector<uint8_t>(received.begin() + 1, received.end());
}

int Export(int64_t id, const std::string& file) {
    std::string why;
    // The film is read whole before the target's folder is opened, so a film that cannot be had
    // leaves an existing file as it was.
    const auto pdf = KeptDocumentAsOwner(id, why);
    if (!pdf) return Refuse(why);
    // A bare name such as "film.pdf" has an empty parent path; made absolute against the working
    // directory, it has a folder to open and a name to write in it.
    const std::filesystem::path target = std::filesystem::absolute(file);
    const vx::FileHandle folder = vx::OpenFolder(target.parent_path(), false, why);
    if (!folder.valid() || !vx::WriteFileWhole(folder.get(), target.filename().string(), {*pdf}, why))
        return Refuse("cannot write " + target.string() + ": " + why);
    std::printf("job %lld written to %s (%zu bytes)\n", static_cast<long long>(id), ShownText(target.string(), 1000).c_str(),
                pdf->size());
    return 0;
}

int Reprint(int64_t id, const std::string& printer, const std::string& copies) {
    // The copy bound of the films' options holds for a reprint too: said, never cut silently.
    const int most = ReadFilmOptions().options.maxCopies;
    // Leaving out --copies gives 0, which a typed value cannot, as its range starts at 1. With a
    // bound of 10, "0" and "11" are both refused.
    const auto count = copies.empty() ? std::optional<int64_t>(0) : DigitsNumber(copies, 1, most);
    if (!count)
        return Refuse("--copies takes a number from 1 to " + std::to_string(most) + " (the copy bound, max-copies in " +
                      FilmOptionsPath() + ")");
    // Where the service runs it prints the film again: the spool and the
    // history are its own to write, and the members of its group may ask it.
    if (const auto answer = AskService(ControlSocketPath(ConfigDirectory()), "reprint " + std::to_string(id) + " " +
                                                                                  std::to_string(*count) +
                                                                                  (printer.empty() ? "" : " " + printer))) {
        // For "reprinted 57\n" the prefix is ten characters long and the newline is at 12, so
        // substr(10, 2) gives the new job's ID, "57".
        if (answer->rfind("reprinted ", 0) == 0) {
            std::printf("job %s prints job %lld again\n", answer->substr(10, answer->find('\n') - 10).c_str(), static_cast<long long>(id));
            return 0;
        }
        // Other answers carry their reason between the first space and the newline. In "x the
        // reason\n" these are at 1 and 12, so substr(2, 10) gives "the reason".
        return Refuse(answer->rfind("refused", 0) == 0 ? "you may not administer this service (root and the members of its group may)"
                                                       : answer->substr(answer->find(' ') + 1, answer->find('\n') - answer->find(' ') - 1));
    }
    // No service: the configuration names the printers a film may go to; the
    // spool and history take the new job, which the next run's retries print.
    const ConfigLoadReport table = ReloadConfigFile();
    for (const auto& notice : table.notices) Tell(notice);
    // The notices have been told by now; without a loaded configuration the command ends before a
    // new job is made.
    if (!table.loaded) return 1;
    SetPrintFoldersBeside(ConfigDirectory());
    // Zeroed, so that it reads as an empty string if nothing is written to it. A returned ID of 0
    // marks a failure, and the buffer is then printed as the reason.
    char why[512] = {};
    const int64_t reprint = ReprintFilm(id, printer.c_str(), int32_t(*count), why, sizeof why);
    if (reprint == 0) return Refuse(why);
    std::printf("job %lld prints job %lld again; no service runs on this folder: it prints when one does (or velmora spool retry)\n",
                static_cast<long long>(reprint), static_cast<long long>(id));
    return 0;
}

}  // namespace

// The words are checked in full before any identity is changed or file opened, so a usage mistake
// has no effect on the history or the spool.
int RunJobsCommand(const std::vector<std::string>& arguments) {
    if (AsksForHelp(arguments)) return ShowUsage(kUsage, true);
    std::vector<std::string> words = TakeConfigDirectory(arguments);
    // Options with their values, then the words left.
    std::map<std::string, std::string> given;
    bool json = false;
    // The index moves on only past a word that stays, since an erase brings the next one to the
    // same place. From "show --json 12", --json is erased at 1, "12" moves to 1, and "show 12" is
    // left.
    for (size_t i = 0; i < words.size();) {
        const std::string& w = words[i];
        if (w == "--json") {
            json = true;
            words.erase(words.begin() + long(i));
        } else if (w == "--since" || w == "--ae" || w == "--printer" || w == "--status" || w == "--limit" || w == "--copies") {
            if (i + 1 >= words.size()) return ShowUsage(kUsage, false, w + " needs a value");
            // The value is stored before the erase because w refers into words and would name
            // another word afterwards. An option given twice keeps its last value.
            given[w] = words[i + 1];
            words.erase(words.begin() + long(i), words.begin() + long(i) + 2);
        } else if (w.rfind("--", 0) == 0) {
            return ShowUsage(kUsage, false, "unknown option \"" + w + "\"");
        } else {
            ++i;
        }
    }
    // No word at all means list, so "velmora jobs --json" prints the history as JSON.
    const std::string command = words.empty() ? "list" : words[0];
    // The number of words is part of the check: a missing ID or a word too many is refused here,
    // so words[1] and words[2] below exist where they are used.
    const bool known = (command == "list" && words.size() <= 1) || (command == "show" && words.size() == 2) ||
                       (command == "reprint" && words.size() == 2) || (command == "export" && words.size() == 3);
    if (!known)
        return ShowUsage(kUsage, false,
                         "jobs takes list, show ID, reprint ID or export ID FILE, not \"" + ShownText(command) + "\"");
    if (given.count("--copies") && command != "reprint") return ShowUsage(kUsage, false, "--copies goes with reprint only");
    // A filter that cannot match is a mistake, not an empty history.
    if (given.count("--status")) {
        const auto& statuses = JobStatuses();
        if (std::find(statuses.begin(), statuses.end(), given["--status"]) == statuses.end())
            return ShowUsage(kUsage, false, "--status takes one of the statuses below, not \"" + ShownText(given["--status"]) + "\"");
    }
    if (given.count("--since") && !IsDate(given["--since"]))
        return ShowUsage(kUsage, false, "--since takes a date YYYY-MM-DD, not \"" + ShownText(given["--since"]) + "\"");
    // Handled before the process takes the folder owner's identity, since the file must be written
    // with the caller's own rights.
    if (command == "export") {
        const auto id = JobId(words[1]);
        if (!id) return Refuse("a job ID is a number: \"" + ShownText(words[1]) + "\"");
        return Export(*id, words[2]);
    }
    // From here on the process acts as the folder's owner, in Reprint as well as in the reads of
    // the history below.
    if (std::string error; !ActAsFolderOwner(ConfigDirectory(), error)) return Refuse(error);
    JobFilter filter;
    if (command != "list") {
        const auto id = JobId(words[1]);
        if (!id) return Refuse("a job ID is a number: \"" + ShownText(words[1]) + "\"");
        if (command == "reprint") return Reprint(*id, given["--printer"], given["--copies"]);
        filter.id = *id;
    }
    // An option not given yields an empty string here, which ReadJobs takes as no condition. For
    // show these narrow the search beside the ID.
    filter.since = given["--since"];
    filter.ae = given["--ae"];
    filter.printer = given["--printer"];
    filter.status = given["--status"];
    if (given.count("--limit")) {
        // The upper bound keeps the value well inside an int; 0 is accepted and lists no rows.
        const auto limit = DigitsNumber(given["--limit"], 0, 1000000);
        if (!limit) return ShowUsage(kUsage, false, "--limit takes a number");
        filter.limit = int(*limit);
    }
    std::string error;
    std::error_code unreadable;
    // ReadJobs would return an empty list for a history that does not exist, so this is asked
    // first to tell the operator that there is none yet.
    if (!std::filesystem::exists(JobHistoryPath(), unreadable)) {
        if (unreadable && unreadable != std::errc::no_such_file_or_directory)
            return Refuse("cannot read the film history " + JobHistoryPath().string() + ": " + unreadable.message() +
                          " (the history is for root and the members of the service's group)");
        return Refuse("no film history yet: " + JobHistoryPath().string());
    }
    const auto rows = ReadJobs(filter, error);
    if (!rows) return Refuse(error);
    // For show a missing row is a failure; a list without matches succeeds, printing nothing, or
    // "[]" with --json.
    if (command == "show" && rows->empty()) return Refuse("no job " + words[1] + " in the history");
    if (json) {
        // A list is an array even with one row, "[{...}]", while show prints the bare object, so a
        // program reading the output gets the same shape for any number of rows.
        std::string out = command == "list" ? "[" : "";
        for (size_t i = 0; i < rows->size(); ++i) out += (i ? ", " : "") + JobJson((*rows)[i]);
        std::printf("%s%s\n", out.c_str(), command == "list" ? "]" : "");
        return 0;
    }
    for (const JobRow& r : *rows) PrintRow(r, command == "show");
    return 0;
}

}  // namespace velmora
