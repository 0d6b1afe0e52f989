#include "jobs_command.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <sqlite3.h>

#include "command_usage.h"
#include "config_file.h"
#include "folder_owner.h"
#include "shown_text.h"

namespace velmora {
namespace {

constexpr char kUsage[] =
    "usage: velmora jobs [--config-dir DIR] [list] [--json] [--since YYYY-MM-DD] [--ae AE] [--printer NAME]\n"
    "                    [--status STATUS] [--limit N]   the films of the history, newest first\n"
    "       velmora jobs [--config-dir DIR] show ID [--json]   one film's record\n"
    "  STATUS: accepted, in the spool, handed to the printer, printed, failed\n";

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

constexpr const char* kColumns[] = {"id", "time", "status", "printer", "calling_ae", "called_ae", "copies",
                                    "label", "info", "peer", "document", "uid", "updated"};
constexpr char kSelect[] =
    "SELECT id, time, status, printer, calling_ae, called_ae, copies, label, info, peer, document, uid, updated FROM jobs";

std::string Column(sqlite3_stmt* s, int i) {
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// One row as JSON (copies and id as numbers) or as lines of text.
std::string JsonRow(sqlite3_stmt* s) {
    std::string out = "{";
    for (int i = 0; i < int(std::size(kColumns)); ++i) {
        const bool number = i == 0 || i == 6;
        out += std::string(i ? ", " : "") + "\"" + kColumns[i] + "\": " + (number ? Column(s, i) : Json(Column(s, i)));
    }
    return out + "}";
}

}  // namespace

int RunJobsCommand(const std::vector<std::string>& arguments) {
    if (AsksForHelp(arguments)) return ShowUsage(kUsage, true);
    std::vector<std::string> words = TakeConfigDirectory(arguments);
    // Options with their values, then the words left.
    std::map<std::string, std::string> given;
    bool json = false;
    for (size_t i = 0; i < words.size();) {
        const std::string& w = words[i];
        if (w == "--json") {
            json = true;
            words.erase(words.begin() + long(i));
        } else if (w == "--since" || w == "--ae" || w == "--printer" || w == "--status" || w == "--limit") {
            if (i + 1 >= words.size()) return ShowUsage(kUsage, false, w + " needs a value");
            given[w] = words[i + 1];
            words.erase(words.begin() + long(i), words.begin() + long(i) + 2);
        } else if (w.rfind("--", 0) == 0) {
            return ShowUsage(kUsage, false, "unknown option \"" + w + "\"");
        } else {
            ++i;
        }
    }
    const std::string command = words.empty() ? "list" : words[0];
    if (!(command == "list" && words.size() <= 1) && !(command == "show" && words.size() == 2))
        return ShowUsage(kUsage, false, "jobs takes list or show ID, not \"" + ShownText(command) + "\"");
    if (std::string error; !ActAsFolderOwner(ConfigDirectory(), error)) return Refuse(error);
    const std::filesystem::path file = std::filesystem::path(ConfigDirectory()) / "jobs.db";
    if (!std::filesystem::exists(file)) return Refuse("no film history yet: " + file.string());
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    const std::unique_ptr<sqlite3, DatabaseCloser> db(opened);
    if (rc != SQLITE_OK) return Refuse("cannot read " + file.string() + ": " + sqlite3_errmsg(opened));
    sqlite3_busy_timeout(db.get(), 2000);

    // The filters as bound parameters: what an operator types never changes the query.
    std::string sql = kSelect;
    std::vector<std::string> values;
    const auto where = [&](const char* condition, const std::string& value) {
        sql += values.empty() ? " WHERE " : " AND ";
        sql += condition;
        values.push_back(value);
    };
    if (command == "show") {
        if (words[1].empty() || words[1].find_first_not_of("0123456789") != std::string::npos || words[1].size() > 18)
            return Refuse("a job ID is a number: \"" + ShownText(words[1]) + "\"");
        where("id = ?", words[1]);
    }
    if (given.count("--since")) where("time >= ?", given["--since"]);
    if (given.count("--ae")) {
        where("(called_ae = ? OR calling_ae = ?)", given["--ae"]);
        values.push_back(given["--ae"]);
    }
    if (given.count("--printer")) where("printer = ?", given["--printer"]);
    if (given.count("--status")) where("status = ?", given["--status"]);
    sql += " ORDER BY id DESC LIMIT ?";
    const std::string limit = given.count("--limit") ? given["--limit"] : "100";
    if (limit.empty() || limit.size() > 9 || limit.find_first_not_of("0123456789") != std::string::npos)
        return ShowUsage(kUsage, false, "--limit takes a number");

    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK)
        return Refuse("cannot read " + file.string() + ": " + sqlite3_errmsg(db.get()));
    const std::unique_ptr<sqlite3_stmt, StatementCloser> statement(prepared);
    int at = 1;
    for (const std::string& v : values) sqlite3_bind_text(prepared, at++, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(prepared, at, std::stoll(limit));

    int rows = 0;
    if (json && command == "list") std::printf("[");
    for (int step; (step = sqlite3_step(prepared)) == SQLITE_ROW; ++rows) {
        if (json) {
            std::printf("%s%s", rows && command == "list" ? ", " : "", JsonRow(prepared).c_str());
        } else if (command == "show") {
            for (int i = 0; i < int(std::size(kColumns)); ++i)
                std::printf("%-11s %s\n", kColumns[i], ShownText(Column(prepared, i), 300).c_str());
        } else {
            std::printf("%6s  %s  %-22s  %-15s -> %-15s  %s, %s cop%s%s\n", Column(prepared, 0).c_str(),
                        Column(prepared, 1).c_str(), ShownText(Column(prepared, 2)).c_str(),
                        ShownText(Column(prepared, 4)).c_str(), ShownText(Column(prepared, 5)).c_str(),
                        ShownText(Column(prepared, 3)).c_str(), Column(prepared, 6).c_str(),
                        Column(prepared, 6) == "1" ? "y" : "ies",
                        Column(prepared, 8).empty() ? "" : (" (" + ShownText(Column(prepared, 8)) + ")").c_str());
        }
    }
    if (json && command == "list") std::printf("]");
    if (json) std::printf("\n");
    if (command == "show" && rows == 0) return Refuse("no job " + words[1] + " in the history");
    return 0;
}

}  // namespace velmora
