#include "job_history.h"

#include <ctime>
#include <filesystem>
#include <mutex>

#include <sqlite3.h>

#include "palisandervox.h"
#include "printer_table.h"

namespace pvx {
namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS jobs("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT UNIQUE NOT NULL, time TEXT NOT NULL,"
    " calling_ae TEXT, called_ae TEXT, peer TEXT, printer TEXT, copies INTEGER, label TEXT, document TEXT,"
    " status TEXT NOT NULL, execution_status TEXT, info TEXT, updated TEXT)";

// Records older than this are forgotten (at start and every thousand films).
constexpr char kForgetOlder[] = "DELETE FROM jobs WHERE time < datetime('now', 'localtime', '-365 days')";

struct History {
    std::mutex lock;
    sqlite3* db = nullptr;
    int written = 0;
};
History& history = *new History;  // lives as long as the process, as the threads that write it

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Runs one statement with its text parameters bound in order; false when it failed.
bool Run(sqlite3* db, const char* sql, std::initializer_list<std::string> texts, int64_t number = -1) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    int at = 1;
    for (const std::string& t : texts) sqlite3_bind_text(statement, at++, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
    if (number >= 0) sqlite3_bind_int64(statement, at, number);
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return result == SQLITE_DONE || result == SQLITE_ROW;
}

// The history file opened and checked, its table made; null when it cannot be.
sqlite3* OpenChecked(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    // WAL: readers (the command line) never stop the service's writes; a
    // commit is on disk at the next checkpoint, the spool keeps the film itself.
    const bool usable = Run(db, "PRAGMA journal_mode=WAL", {}) && Run(db, "PRAGMA synchronous=NORMAL", {}) &&
                        Run(db, kSchema, {});
    sqlite3_stmt* check = nullptr;
    bool whole = usable && sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
                 sqlite3_step(check) == SQLITE_ROW &&
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    if (!whole) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

}  // namespace

void OpenJobHistory(const std::string& folder) {
    std::lock_guard guard(history.lock);
    if (history.db) sqlite3_close(history.db);
    history.db = nullptr;
    if (folder.empty()) return;
    const std::filesystem::path file = std::filesystem::path(folder) / kJobHistoryFile;
    history.db = OpenChecked(file);
    if (history.db) {
        Run(history.db, kForgetOlder, {});
        return;
    }
    // Damaged (or not a database): set aside whole, with its journal, and begun anew.
    const std::string aside = file.string() + ".damaged-" + std::to_string(std::time(nullptr));
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, error);
    history.db = OpenChecked(file);
    PostServiceEvent(JobHistorySetAside, history.db ? 1 : 0, aside);
}

int64_t RecordNewJob(const JobRecord& r) {
    std::lock_guard guard(history.lock);
    if (!history.db) return 0;
    const std::string now = Now();
    const bool written =
        Run(history.db,
            "INSERT INTO jobs(uid, time, calling_ae, called_ae, peer, printer, label, document, status, execution_status,"
            " info, updated, copies) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {r.uid, now, r.originator, r.aeTitle, r.peer, r.printerName, r.filmSessionLabel, r.documentName,
             OperatorStatus(r.status, r.statusInfo), std::string(StatusTerm(r.status)), r.statusInfo, now},
            r.copies);
    const int64_t id = written ? sqlite3_last_insert_rowid(history.db) : 0;
    if (++history.written % 1000 == 0) Run(history.db, kForgetOlder, {});
    return id;
}

void RecordJobStatus(const std::string& uid, ExecutionStatus status, const std::string& info) {
    std::lock_guard guard(history.lock);
    if (!history.db) return;
    Run(history.db, "UPDATE jobs SET status = ?, execution_status = ?, info = ?, updated = ? WHERE uid = ?",
        {OperatorStatus(status, info), std::string(StatusTerm(status)), info, Now(), uid});
}

std::string OperatorStatus(ExecutionStatus status, const std::string& info) {
    switch (status) {
    case ExecutionStatus::Pending: return info == "QUEUED" ? "accepted" : "in the spool";
    case ExecutionStatus::Printing: return "handed to the printer";
    case ExecutionStatus::Done: return "printed";
    case ExecutionStatus::Failure: return "failed";
    }
    return "";
}

}  // namespace pvx

PALISANDERVOX_API void SetJobHistoryFolder(const char* folder) { pvx::OpenJobHistory(folder ? folder : ""); }
