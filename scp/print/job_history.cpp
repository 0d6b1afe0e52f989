#include "job_history.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_files.h"
#include "palisandervox.h"
#include "print_objects.h"
#include "printer_table.h"
#include "whole_file.h"

namespace pvx {
namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS jobs("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT UNIQUE NOT NULL, time TEXT NOT NULL,"
    " calling_ae TEXT, called_ae TEXT, peer TEXT, printer TEXT, copies INTEGER, label TEXT, document TEXT,"
    " status TEXT NOT NULL, execution_status TEXT, info TEXT, updated TEXT)";
// Columns added since the first history, each added to a history without it.
constexpr const char* kAddedColumns[][2] = {
    {"spool_file", "TEXT"},              // the spool file the film waits in
    {"kept", "TEXT"},                    // its document's file in films/ (NULL: not kept, or no longer)
    {"kept_bytes", "INTEGER DEFAULT 0"}, // what its document and pictures take there
    {"reprint_of", "INTEGER"},           // the job it prints again
    {"print_system_job", "INTEGER"},     // CUPS's job it was handed to, followed to its end
};

// Records older than this are forgotten (at start and every thousand films),
// unless their film is still kept: a kept film's record is what finds it.
constexpr char kForgetOlder[] =
    "DELETE FROM jobs WHERE kept IS NULL AND time < datetime('now', 'localtime', '-365 days')";

struct History {
    std::mutex lock;
    sqlite3* db = nullptr;
    std::filesystem::path films;  // where the documents are kept
    int written = 0;
    // How long and how much of the films are kept, once the administrator's
    // film options have been read: a process that has not read them (a
    // command-line run, say) lets no film and no record go.
    struct Retention {
        int days = kKeptDays;
        uint64_t bytes = kKeptMebibytes << 20;
    };
    std::optional<Retention> retention;
    // What the kept films take, as the history counts it, and when the
    // days were last looked at: a film's retention reads no rows but when
    // there is something to let go.
    uint64_t keptTotal = 0;
    std::chrono::steady_clock::time_point daysLooked;
};
History& history = *new History;  // lives as long as the process, as the threads that write it

struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    std::string Text(int column) const {
        const unsigned char* t = sqlite3_column_text(s, column);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
};

// Runs one statement with its text parameters bound in order, then the
// numbers; false when it failed.
bool Run(sqlite3* db, const char* sql, std::initializer_list<std::string> texts, std::initializer_list<int64_t> numbers = {}) {
    Statement statement(db, sql);
    if (!statement.s) return false;
    int at = 1;
    for (const std::string& t : texts) sqlite3_bind_text(statement.s, at++, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
    for (const int64_t n : numbers) sqlite3_bind_int64(statement.s, at++, n);
    const int result = sqlite3_step(statement.s);
    return result == SQLITE_DONE || result == SQLITE_ROW;
}

bool AddMissingColumns(sqlite3* db) {
    for (const auto& [name, type] : kAddedColumns) {
        Statement has(db, "SELECT 1 FROM pragma_table_info('jobs') WHERE name = ?");
        if (!has.s) return false;
        sqlite3_bind_text(has.s, 1, name, -1, SQLITE_STATIC);
        if (sqlite3_step(has.s) == SQLITE_ROW) continue;
        if (!Run(db, ("ALTER TABLE jobs ADD COLUMN " + std::string(name) + " " + type).c_str(), {})) return false;
    }
    return Run(db, "CREATE INDEX IF NOT EXISTS jobs_spool_file ON jobs(spool_file)", {}) &&
           Run(db, "CREATE INDEX IF NOT EXISTS jobs_kept ON jobs(kept) WHERE kept IS NOT NULL", {}) &&
           Run(db, "CREATE INDEX IF NOT EXISTS jobs_printing ON jobs(execution_status) WHERE execution_status = 'PRINTING'", {});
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
    // WAL: readers (the command line, the status page) never stop the
    // service's writes; a commit is on disk at the next checkpoint, the
    // spool keeps the film itself.
    const bool usable = Run(db, "PRAGMA journal_mode=WAL", {}) && Run(db, "PRAGMA synchronous=NORMAL", {}) &&
                        Run(db, kSchema, {}) && AddMissingColumns(db);
    Statement check(db, "PRAGMA quick_check");
    const bool whole = usable && check.s && sqlite3_step(check.s) == SQLITE_ROW && check.Text(0) == "ok";
    if (!whole) {
        sqlite3_finalize(check.s);
        check.s = nullptr;
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

std::string DocumentName(int64_t id) { return std::to_string(id) + ".job"; }
std::string PreviewName(int64_t id) { return std::to_string(id) + ".png"; }
std::string ThumbnailName(int64_t id) { return std::to_string(id) + "-small.png"; }

// Kept films' files go; their rows stay, without them. Called with the lock held.
void ForgetKeptFilms(const std::vector<int64_t>& ids) {
    if (ids.empty()) return;
    std::string error;
    const vx::FileHandle folder = vx::OpenFolderIn(history.films, false, error);
    for (const int64_t id : ids) {
        if (folder.valid())
            for (const std::string& name : {DocumentName(id), PreviewName(id), ThumbnailName(id)})
                ::unlinkat(folder.get(), name.c_str(), 0);
        Run(history.db, "UPDATE jobs SET kept = NULL, kept_bytes = 0 WHERE id = ?", {}, {id});
    }
}

// The kept films older than the retention's days go (looked for at most
// every ten minutes, unless `now`), then the oldest until the rest fit in
// its MiB. Called with the lock held.
void ApplyRetention(bool now) {
    if (!history.db || !history.retention) return;
    const auto clock = std::chrono::steady_clock::now();
    std::vector<int64_t> gone;
    if (now || clock - history.daysLooked > std::chrono::minutes(10)) {
        history.daysLooked = clock;
        Statement old(history.db,
                      "SELECT id FROM jobs WHERE kept IS NOT NULL AND time < datetime('now', 'localtime', ?)");
        const std::string age = "-" + std::to_string(history.retention->days) + " days";
        sqlite3_bind_text(old.s, 1, age.c_str(), -1, SQLITE_TRANSIENT);
        while (old.s && sqlite3_step(old.s) == SQLITE_ROW) gone.push_back(sqlite3_column_int64(old.s, 0));
    }
    ForgetKeptFilms(gone);
    if (!now && history.keptTotal <= history.retention->bytes) return;
    // Oldest first, until what is left fits.
    {
        Statement total(history.db, "SELECT ifnull(sum(kept_bytes), 0) FROM jobs WHERE kept IS NOT NULL");
        history.keptTotal = total.s && sqlite3_step(total.s) == SQLITE_ROW ? uint64_t(sqlite3_column_int64(total.s, 0)) : 0;
    }
    gone.clear();
    {
        Statement oldest(history.db, "SELECT id, kept_bytes FROM jobs WHERE kept IS NOT NULL ORDER BY id");
        while (history.keptTotal > history.retention->bytes && oldest.s && sqlite3_step(oldest.s) == SQLITE_ROW) {
            gone.push_back(sqlite3_column_int64(oldest.s, 0));
            history.keptTotal -= std::min<uint64_t>(history.keptTotal,
                                                    uint64_t(std::max<int64_t>(0, sqlite3_column_int64(oldest.s, 1))));
        }
    }
    ForgetKeptFilms(gone);
}

// Only where the retention is known: a process that has not read it forgets nothing.
void ForgetOldRecords() {
    if (history.db && history.retention) Run(history.db, kForgetOlder, {});
}

uint64_t FileBytes(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? uint64_t(st.st_size) : 0;
}

// The job's document is kept in films/ under that name. Called with the lock held.
void RecordKept(int films, int64_t id, const std::string& name) {
    const uint64_t bytes = FileBytes(films, name);
    if (Run(history.db, "UPDATE jobs SET kept = ?, kept_bytes = ? WHERE id = ?", {name}, {int64_t(bytes), id}))
        history.keptTotal += bytes;
}

// The record of the job the statement's row is, its columns as kRecordColumns names them.
constexpr char kRecordColumns[] =
    "SELECT uid, calling_ae, called_ae, printer, label, peer, copies, document, kept, print_system_job FROM jobs WHERE ";
JobRecord RecordOf(const Statement& row) {
    JobRecord r;
    r.uid = row.Text(0);
    r.originator = row.Text(1);
    r.aeTitle = row.Text(2);
    r.printerName = row.Text(3);
    r.filmSessionLabel = row.Text(4);
    r.peer = row.Text(5);
    r.copies = sqlite3_column_int(row.s, 6);
    r.documentName = row.Text(7);
    return r;
}

}  // namespace

void OpenJobHistory(const std::string& folder) {
    std::lock_guard guard(history.lock);
    if (history.db) sqlite3_close(history.db);
    history.db = nullptr;
    history.films.clear();
    if (folder.empty()) return;
    history.films = std::filesystem::path(folder) / kKeptFilmsFolder;
    const std::filesystem::path file = std::filesystem::path(folder) / kJobHistoryFile;
    history.db = OpenChecked(file);
    if (history.db) {
        ForgetOldRecords();
        ApplyRetention(true);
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

void SetKeptFilmsRetention(int days, uint64_t mebibytes) {
    std::lock_guard guard(history.lock);
    history.retention = History::Retention{days > 0 ? days : kKeptDays, (mebibytes > 0 ? mebibytes : kKeptMebibytes) << 20};
    ForgetOldRecords();
    ApplyRetention(true);
}

int64_t RecordNewJob(const JobRecord& r, const std::string& spoolFile, int64_t reprintOf, std::string_view operatorStatus) {
    std::lock_guard guard(history.lock);
    if (!history.db) return 0;
    const std::string now = LocalTimeText();
    Statement insert(history.db,
                     "INSERT INTO jobs(uid, time, calling_ae, called_ae, peer, printer, label, document, status,"
                     " execution_status, info, updated, spool_file, copies, reprint_of)"
                     " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.s) return 0;
    int at = 1;
    for (const std::string& t : {r.uid, now, r.originator, r.aeTitle, r.peer, r.printerName, r.filmSessionLabel,
                                 r.documentName,
                                 operatorStatus.empty() ? OperatorStatus(r.status, r.statusInfo) : std::string(operatorStatus),
                                 std::string(StatusTerm(r.status)),
                                 r.statusInfo, now})
        sqlite3_bind_text(insert.s, at++, t.c_str(), int(t.size()), SQLITE_TRANSIENT);
    if (spoolFile.empty()) {
        sqlite3_bind_null(insert.s, at++);
    } else {
        sqlite3_bind_text(insert.s, at++, spoolFile.c_str(), int(spoolFile.size()), SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(insert.s, at++, r.copies);
    if (reprintOf > 0) {
        sqlite3_bind_int64(insert.s, at++, reprintOf);
    } else {
        sqlite3_bind_null(insert.s, at++);
    }
    const int64_t id = sqlite3_step(insert.s) == SQLITE_DONE ? sqlite3_last_insert_rowid(history.db) : 0;
    if (++history.written % 1000 == 0) ForgetOldRecords();
    return id;
}

void KeepFilmDocument(int64_t id, const std::filesystem::path& spoolFolder, const std::string& spoolFile) {
    std::lock_guard guard(history.lock);
    std::string error;
    const vx::FileHandle films = vx::OpenFolderIn(history.films, true, error);
    const vx::FileHandle spool = vx::OpenFolderIn(spoolFolder, false, error);
    if (!history.db || id <= 0 || !films.valid() || !spool.valid()) return;
    // A second name of the spool's file, flushed with the history: the
    // spool's own flush made the bytes durable.
    const std::string name = DocumentName(id);
    if (::linkat(spool.get(), spoolFile.c_str(), films.get(), name.c_str(), 0) == 0) RecordKept(films.get(), id, name);
}

void KeepFilmDocument(int64_t id, const vx::SpooledJob& header, const std::vector<uint8_t>& pdf) {
    std::lock_guard guard(history.lock);
    std::string error;
    const vx::FileHandle films = vx::OpenFolderIn(history.films, true, error);
    if (!history.db || id <= 0 || !films.valid()) return;
    const std::string name = DocumentName(id);
    if (vx::WriteSpooledFile(films.get(), name, header, pdf, error)) RecordKept(films.get(), id, name);
}

FilmPictures SampleFilmPictures(const vx::PixelRows& page) {
    FilmPictures pictures;
    pictures.preview = vx::SamplePicture(page, kPreviewSide);
    pictures.thumbnail = vx::SamplePicture(pictures.preview.Rows(), kThumbnailSide);
    return pictures;
}

void KeepFilmPictures(int64_t id, const FilmPictures& pictures) {
    if (id <= 0 || pictures.preview.empty() || pictures.thumbnail.empty()) return;
    // Encoded and written outside the lock: the next film's record, before
    // its answer, never waits on them.
    const std::vector<uint8_t> large = vx::EncodePng(pictures.preview), thumbnail = vx::EncodePng(pictures.thumbnail);
    std::filesystem::path films;
    {
        std::lock_guard guard(history.lock);
        films = history.films;
    }
    std::string error;
    const vx::FileHandle folder = vx::OpenFolderIn(films, true, error);
    if (!folder.valid() || large.empty() || thumbnail.empty()) return;
    uint64_t bytes = 0;
    for (const auto& [name, png] : {std::pair{PreviewName(id), &large}, std::pair{ThumbnailName(id), &thumbnail}}) {
        // Made again from nothing else: no flush, which would hold up the spool's.
        if (!vx::WriteFileWhole(folder.get(), name, {*png}, error, vx::Existing::Replace, vx::Durable::No)) return;
        bytes += png->size();
    }
    std::lock_guard guard(history.lock);
    if (!history.db || history.films != films) return;
    if (Run(history.db, "UPDATE jobs SET kept_bytes = kept_bytes + ? WHERE id = ?", {}, {int64_t(bytes), id}))
        history.keptTotal += bytes;
    ApplyRetention(false);
}

std::optional<KeptFilm> FindKeptFilm(int64_t id) {
    std::lock_guard guard(history.lock);
    if (!history.db) return std::nullopt;
    Statement find(history.db, (std::string(kRecordColumns) + "id = ?").c_str());
    if (!find.s) return std::nullopt;
    sqlite3_bind_int64(find.s, 1, id);
    if (sqlite3_step(find.s) != SQLITE_ROW) return std::nullopt;
    return KeptFilm{RecordOf(find), history.films, find.Text(8)};
}

void KeepPicturesOf(int64_t id, int64_t original) {
    std::lock_guard guard(history.lock);
    std::string error;
    const vx::FileHandle films = vx::OpenFolderIn(history.films, false, error);
    if (!history.db || id <= 0 || !films.valid()) return;
    uint64_t bytes = 0;
    for (const auto& [from, to] : {std::pair{PreviewName(original), PreviewName(id)},
                                   std::pair{ThumbnailName(original), ThumbnailName(id)}})
        if (::linkat(films.get(), from.c_str(), films.get(), to.c_str(), 0) == 0) bytes += FileBytes(films.get(), to);
    if (Run(history.db, "UPDATE jobs SET kept_bytes = kept_bytes + ? WHERE id = ?", {}, {int64_t(bytes), id}))
        history.keptTotal += bytes;
}

void RecordJobStatus(const std::string& uid, ExecutionStatus status, const std::string& info,
                     std::string_view operatorStatus) {
    std::lock_guard guard(history.lock);
    if (!history.db || uid.empty()) return;
    const std::string shown = operatorStatus.empty() ? OperatorStatus(status, info) : std::string(operatorStatus);
    // An empty info keeps the one it had.
    Run(history.db,
        "UPDATE jobs SET status = ?, execution_status = ?, info = COALESCE(NULLIF(?, ''), info), updated = ? WHERE uid = ?",
        {shown, std::string(StatusTerm(status)), info, LocalTimeText(), uid});
}

HistoryJob HistoryJobOfSpoolFile(const std::string& file) {
    std::lock_guard guard(history.lock);
    if (!history.db || file.empty()) return {};
    Statement find(history.db, "SELECT id, uid FROM jobs WHERE spool_file = ? ORDER BY id DESC LIMIT 1");
    if (!find.s) return {};
    sqlite3_bind_text(find.s, 1, file.c_str(), int(file.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(find.s) != SQLITE_ROW) return {};
    return {sqlite3_column_int64(find.s, 0), find.Text(1)};
}

std::optional<JobRecord> HistoryRecord(const std::string& uid) {
    std::lock_guard guard(history.lock);
    if (!history.db) return std::nullopt;
    Statement find(history.db, (std::string(kRecordColumns) + "uid = ?").c_str());
    if (!find.s) return std::nullopt;
    sqlite3_bind_text(find.s, 1, uid.c_str(), int(uid.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(find.s) != SQLITE_ROW) return std::nullopt;
    return RecordOf(find);
}

void RecordPrintSystemJob(const std::string& uid, int printSystemJob) {
    std::lock_guard guard(history.lock);
    if (!history.db || uid.empty()) return;
    Run(history.db, "UPDATE jobs SET print_system_job = ?2 WHERE uid = ?1", {uid}, {printSystemJob});
}

std::vector<HandedOverFilm> HistoryFilmsHandedOver() {
    std::lock_guard guard(history.lock);
    std::vector<HandedOverFilm> films;
    if (!history.db) return films;
    Statement find(history.db, (std::string(kRecordColumns) +
                                "execution_status = 'PRINTING' AND print_system_job > 0 ORDER BY id DESC LIMIT 1000")
                                   .c_str());
    while (find.s && sqlite3_step(find.s) == SQLITE_ROW) films.push_back({RecordOf(find), sqlite3_column_int(find.s, 9)});
    return films;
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

PALISANDERVOX_API void SetKeptFilms(int32_t days, int32_t mebibytes) {
    pvx::SetKeptFilmsRetention(days, mebibytes > 0 ? uint64_t(mebibytes) : 0);
}
