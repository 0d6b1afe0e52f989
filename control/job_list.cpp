/*
 * Reads the films' history from its SQLite database and turns rows into structures, counts and
 * JSON. Each reading function opens the database for itself through Open and releases it on
 * return, so no connection is shared between calls. ReadJobs assembles its query from the filter
 * fields that are set and tells a history that does not exist yet, an empty list, from one that
 * cannot be read, no list and a reason. CountJobsByStatus reports no failure and returns what it
 * has counted.
 */
#include "job_list.h"

#include <algorithm>
#include <memory>

#include <sqlite3.h>

#include "config_file.h"
#include "film_history_format.h"
#include "film_record.h"
#include "shown_text.h"

namespace velmora {
namespace {

// In the functions below the statement is declared after its database and so is finalized first;
// sqlite3_close refuses to close a connection that still has a statement open.
struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// ReadJobs takes these columns by position, id at 0 to reprint_of at 14, so a change of order here
// must be made there too.
constexpr char kSelect[] =
    "SELECT id, time, status, printer, calling_ae, called_ae, copies, label, info, peer, document, uid, updated,"
    " kept, reprint_of FROM jobs";

// A NULL column becomes an empty string. The text is copied because SQLite's pointer lasts only
// until the next step or the finalize.
std::string Column(sqlite3_stmt* s, int i) {
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// The history opened for reading; null (with the reason, none when there
// is no history yet) when it cannot be.
Database Open(std::string& error) {
    const std::filesystem::path file = JobHistoryPath();
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) {
        // Not there is no history yet; not to be looked at is a refusal to say.
        if (missing && missing != std::errc::no_such_file_or_directory)
            error = "cannot read " + file.string() + ": " + missing.message();
        return nullptr;
    }
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite usually hands back a handle even when opening fails, so it is owned before the result
    // is checked; the error message is read from it.
    Database db(opened);
    if (rc != SQLITE_OK) {
        error = "cannot read " + file.string() + ": " + sqlite3_errmsg(opened);
        return nullptr;
    }
    // A lock held by a writer is waited for up to two seconds before a read fails as busy.
    sqlite3_busy_timeout(db.get(), 2000);
    return db;
}

}  // namespace

const std::vector<std::string>& JobStatuses() {
    // Several states may share a name; keeping the first occurrence preserves the table's order.
    // The list is built once, on the first call.
    static const std::vector<std::string> statuses = [] {
        std::vector<std::string> names;
        for (const pvx::FilmStateName& s : pvx::kFilmStates)
            if (std::find(names.begin(), names.end(), s.name) == names.end()) names.emplace_back(s.name);
        return names;
    }();
    return statuses;
}

std::filesystem::path JobHistoryPath() { return std::filesystem::path(ConfigDirectory()) / pvx::kJobHistoryFile; }
std::filesystem::path KeptFilmsFolder() { return std::filesystem::path(ConfigDirectory()) / pvx::kKeptFilmsFolder; }
std::string KeptPictureName(int64_t id, bool thumbnail) {
    return thumbnail ? pvx::KeptThumbnailName(id) : pvx::KeptPreviewName(id);
}

std::optional<std::vector<JobRow>> ReadJobs(const JobFilter& filter, std::string& error) {
    const Database db = Open(error);
    // An empty error is what marks a history that does not exist yet, so the caller must pass
    // error in empty: text left in it would turn that case into a failure.
    if (!db) return error.empty() ? std::optional<std::vector<JobRow>>(std::vector<JobRow>{}) : std::nullopt;
    // The filters as bound parameters: what an operator types never changes the query.
    std::string sql = kSelect;
    std::vector<std::string> texts;
    std::vector<int64_t> numbers;
    bool first = true;
    const auto where = [&](const char* condition) {
        sql += first ? " WHERE " : " AND ";
        sql += condition;
        first = false;
    };
    // The parameters are numbered, so a condition left out does not shift the others. A printer
    // alone gives "WHERE printer = ?5 ORDER BY id DESC LIMIT ?7"; since ?7 is in every query,
    // binding the unused lower numbers is still valid.
    if (filter.id > 0) where("id = ?1");
    if (filter.before > 0) where("id < ?2");
    if (!filter.since.empty()) where("time >= ?3");
    if (!filter.ae.empty()) where("(called_ae = ?4 OR calling_ae = ?4)");
    if (!filter.printer.empty()) where("printer = ?5");
    if (!filter.status.empty()) where("status = ?6");
    sql += " ORDER BY id DESC LIMIT ?7";
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        error = "cannot read " + JobHistoryPath().string() + ": " + sqlite3_errmsg(db.get());
        return std::nullopt;
    }
    const Statement statement(prepared);
    sqlite3_bind_int64(prepared, 1, filter.id);
    sqlite3_bind_int64(prepared, 2, filter.before);
    int at = 3;
    // The order of this list must match ?3 to ?6 above.
    for (const std::string* text : {&filter.since, &filter.ae, &filter.printer, &filter.status})
        sqlite3_bind_text(prepared, at++, text->c_str(), int(text->size()), SQLITE_TRANSIENT);
    // SQLite takes 0 as no rows and a negative limit as no limit.
    sqlite3_bind_int64(prepared, 7, filter.limit);
    std::vector<JobRow> rows;
    int step;
    while ((step = sqlite3_step(prepared)) == SQLITE_ROW) {
        JobRow r;
        r.id = sqlite3_column_int64(prepared, 0);
        r.time = Column(prepared, 1);
        r.status = Column(prepared, 2);
        r.printer = Column(prepared, 3);
        r.callingAe = Column(prepared, 4);
        r.calledAe = Column(prepared, 5);
        r.copies = sqlite3_column_int(prepared, 6);
        r.label = Column(prepared, 7);
        r.info = Column(prepared, 8);
        r.peer = Column(prepared, 9);
        r.document = Column(prepared, 10);
        r.uid = Column(prepared, 11);
        r.updated = Column(prepared, 12);
        r.kept = Column(prepared, 13);
        r.reprintOf = sqlite3_column_int64(prepared, 14);
        rows.push_back(std::move(r));
    }
    // The loop also ends on an error, such as a busy or damaged database; the rows read so far are
    // then dropped rather than passed off as the whole list.
    if (step != SQLITE_DONE) {
        error = "cannot read " + JobHistoryPath().string() + ": " + sqlite3_errmsg(db.get());
        return std::nullopt;
    }
    return rows;
}

std::map<std::string, int64_t> CountJobsByStatus() {
    std::map<std::string, int64_t> counts;
    // Known statuses start at 0, so they appear even without records or when the history cannot be
    // opened; a status found only in the database is added by the loop below.
    for (const std::string& status : JobStatuses()) counts[status] = 0;
    std::string error;
    const Database db = Open(error);
    sqlite3_stmt* prepared = nullptr;
    if (!db || sqlite3_prepare_v2(db.get(), "SELECT status, count(*) FROM jobs GROUP BY status", -1, &prepared, nullptr) != SQLITE_OK)
        return counts;
    const Statement statement(prepared);
    while (sqlite3_step(prepared) == SQLITE_ROW) counts[Column(prepared, 0)] = sqlite3_column_int64(prepared, 1);
    return counts;
}

// The kept file's name is not given out, only whether there is one. A reprintOf of 0 is written as
// null, one of 12 as the number 12.
std::string JobJson(const JobRow& r) {
    return "{\"id\": " + std::to_string(r.id) + ", \"time\": " + Json(r.time) + ", \"status\": " + Json(r.status) +
           ", \"printer\": " + Json(r.printer) + ", \"calling_ae\": " + Json(r.callingAe) +
           ", \"called_ae\": " + Json(r.calledAe) + ", \"copies\": " + std::to_string(r.copies) +
           ", \"label\": " + Json(r.label) + ", \"info\": " + Json(r.info) + ", \"peer\": " + Json(r.peer) +
           ", \"document\": " + Json(r.document) + ", \"uid\": " + Json(r.uid) + ", \"updated\": " + Json(r.updated) +
           ", \"kept\": " + (r.kept.empty() ? "false" : "true") +
           ", \"reprint_of\": " + (r.reprintOf > 0 ? std::to_string(r.reprintOf) : "null") + "}";
}

}  // namespace velmora
