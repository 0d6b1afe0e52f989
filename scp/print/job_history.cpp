#include "job_history.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <tuple>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dicom_text.h"
#include "folder_files.h"
#include "palisandervox.h"
#include "print_objects.h"
#include "printer_table.h"
#include "whole_file.h"

namespace pvx {
namespace {

// The tables as the first history made them.
constexpr char kFirstTable[] =
    "CREATE TABLE IF NOT EXISTS jobs("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT UNIQUE NOT NULL, time TEXT NOT NULL,"
    " calling_ae TEXT, called_ae TEXT, peer TEXT, printer TEXT, copies INTEGER, label TEXT, document TEXT,"
    " status TEXT NOT NULL, execution_status TEXT, info TEXT, updated TEXT)";
// The migrations, numbered by the version each brings a history to. Version
// 1 is every history made before the tables had a version: its columns came
// one by one, so each is added where it is missing.
struct AddedColumn {
    const char* name;
    const char* type;
};
constexpr AddedColumn kVersion1Columns[] = {
    {"spool_file", "TEXT"},               // the spool file the film waits in
    {"kept", "TEXT"},                     // its document's file in films/ (NULL: not kept, or no longer)
    {"kept_bytes", "INTEGER DEFAULT 0"},  // what its document and pictures take there
    {"reprint_of", "INTEGER"},            // the job it prints again
};
constexpr AddedColumn kVersion2Columns[] = {
    {"state", "INTEGER"},             // the film's state (FilmState), whose name `status` is
    {"print_system_job", "INTEGER"},  // CUPS's job it was handed to, followed to its end
};

// Records older than this are forgotten (at start and every thousand films),
// unless their film is still kept: a kept film's record is what finds it.
constexpr char kForgetOlder[] =
    "DELETE FROM jobs WHERE kept IS NULL AND time < datetime('now', 'localtime', '-365 days')";

// A statement prepared once for the life of the connection, reset after each use.
class Statement {
public:
    Statement(sqlite3_stmt* s) : s_(s) {}
    ~Statement() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    sqlite3_stmt* get() const { return s_; }
    void Bind(int at, const std::string& text) const {
        sqlite3_bind_text(s_, at, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    }
    void Bind(int at, int64_t number) const { sqlite3_bind_int64(s_, at, number); }
    // Text, or NULL when empty.
    void BindOrNull(int at, const std::string& text) const {
        if (text.empty()) {
            sqlite3_bind_null(s_, at);
        } else {
            Bind(at, text);
        }
    }
    int Step() const { return s_ ? sqlite3_step(s_) : SQLITE_MISUSE; }
    std::string Text(int column) const {
        const unsigned char* t = sqlite3_column_text(s_, column);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    int64_t Number(int column) const { return sqlite3_column_int64(s_, column); }

private:
    sqlite3_stmt* s_;
};

// The history's connection and the statements prepared on it; closed whole.
class Connection {
public:
    Connection() = default;
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void Close() {
        for (auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
        prepared_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }
    void Take(sqlite3* db) {
        Close();
        db_ = db;
    }
    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    // The statement of that text (one of this file's constants), prepared at its first use.
    Statement operator[](const char* sql) {
        if (!db_) return Statement(nullptr);
        sqlite3_stmt*& s = prepared_[sql];
        if (!s && sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            s = nullptr;
            prepared_.erase(sql);
        }
        return Statement(s);
    }

private:
    sqlite3* db_ = nullptr;
    std::map<const char*, sqlite3_stmt*> prepared_;
};

// The writes whose failure is a line, each once until it succeeds again.
enum class Write { NewJob, State, Kept, Pictures, Retention, KeptFile };
const char* WriteName(Write w) {
    switch (w) {
    case Write::KeptFile: return "a film kept for a reprint";
    case Write::NewJob: return "a new film's record";
    case Write::State: return "a film's state";
    case Write::Kept: return "a kept film's document";
    case Write::Pictures: return "a kept film's pictures";
    case Write::Retention: return "letting old films go";
    }
    return "";
}

struct History {
    std::mutex lock;
    Connection db;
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
    uint64_t writesFailed = 0;
    std::set<Write> failing;  // said once, until that kind of write succeeds again
    // The file could not be opened (locked, say): tried again from nextTry.
    bool unavailable = false;
    std::chrono::steady_clock::time_point nextTry;
};
History& history = *new History;  // lives as long as the process, as the threads that write it

// A write's outcome: a failure is counted, and said once for its kind
// (with `why`, else SQLite's reason). Called with the lock held.
bool Wrote(Write what, bool done, const std::string& why = {}) {
    if (done) {
        history.failing.erase(what);
        return true;
    }
    ++history.writesFailed;
    if (history.failing.insert(what).second)
        PostServiceEvent(JobHistoryWriteFailed, uint32_t(what),
                         std::string(WriteName(what)) + ": " +
                             (!why.empty() ? why : history.db ? sqlite3_errmsg(history.db.get()) : "no history"));
    return false;
}

bool Done(int result) { return result == SQLITE_DONE || result == SQLITE_ROW; }

// A statement that takes no values, run once (schema changes, pragmas).
bool Execute(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

bool HasColumn(sqlite3* db, const char* name) {
    sqlite3_stmt* s = nullptr;
    bool has = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('jobs') WHERE name = ?", -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
        has = sqlite3_step(s) == SQLITE_ROW;
    }
    sqlite3_finalize(s);
    return has;
}

bool AddColumns(sqlite3* db, std::span<const AddedColumn> columns) {
    for (const AddedColumn& c : columns)
        if (!HasColumn(db, c.name) && !Execute(db, std::string("ALTER TABLE jobs ADD COLUMN ") + c.name + " " + c.type))
            return false;
    return true;
}

// Version 2: each film's state as its code, named from the status texts of
// version 1 ("handed to the printer" of a job CUPS still printed, say).
bool MigrateToVersion2(sqlite3* db) {
    if (!AddColumns(db, kVersion2Columns)) return false;
    std::string cases;
    for (const FilmStateName& s : kFilmStates)
        cases += " WHEN '" + std::string(s.name) + "' THEN " + std::to_string(int(s.state));
    return Execute(db, "UPDATE jobs SET state = CASE status" + cases + " ELSE " +
                          std::to_string(int(FilmState::Failed)) + " END WHERE state IS NULL");
}

int UserVersion(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return version;
}

// The tables made or brought up to this version, in one transaction.
bool Migrate(sqlite3* db) {
    const int version = UserVersion(db);
    if (version < 0) return false;
    if (version >= kHistorySchemaVersion) return true;  // a later release's history keeps what we read
    if (!Execute(db, "BEGIN IMMEDIATE")) return false;
    const bool done = Execute(db, kFirstTable) && AddColumns(db, kVersion1Columns) && MigrateToVersion2(db) &&
                      Execute(db, "CREATE INDEX IF NOT EXISTS jobs_spool_file ON jobs(spool_file)") &&
                      Execute(db, "CREATE INDEX IF NOT EXISTS jobs_kept ON jobs(kept) WHERE kept IS NOT NULL") &&
                      Execute(db, "CREATE INDEX IF NOT EXISTS jobs_handed_over ON jobs(state) WHERE print_system_job > 0") &&
                      Execute(db, "PRAGMA user_version = " + std::to_string(kHistorySchemaVersion));
    return Execute(db, done ? "COMMIT" : "ROLLBACK") && done;
}

// How an opening went: a history that another program holds (a backup
// tool, say) or that cannot be reached for now is tried again; only one
// that SQLite finds damaged, or that is no database, is set aside.
enum class Opening { Open, Unavailable, Damaged };

Opening OpeningOf(sqlite3* db) {
    const int code = sqlite3_errcode(db) & 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? Opening::Damaged : Opening::Unavailable;
}

// Whether the check finds the history whole: integrity_check reads every
// page and record (damage inside a row as well as in the tree), within a
// time bound; a history too large to check whole in it gets quick_check.
Opening Checked(sqlite3* db) {
    const auto run = [db](const char* pragma) {
        sqlite3_stmt* check = nullptr;
        int step = SQLITE_ERROR;
        bool ok = false;
        if (sqlite3_prepare_v2(db, pragma, -1, &check, nullptr) == SQLITE_OK) {
            step = sqlite3_step(check);
            ok = step == SQLITE_ROW && std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
        }
        sqlite3_finalize(check);
        return std::pair{step, ok};
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    sqlite3_progress_handler(
        db, 10000, [](void* end) { return std::chrono::steady_clock::now() > *static_cast<std::chrono::steady_clock::time_point*>(end) ? 1 : 0; },
        &deadline);
    auto [step, ok] = run("PRAGMA integrity_check(1)");
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (step == SQLITE_INTERRUPT) std::tie(step, ok) = run("PRAGMA quick_check(1)");
    if (ok) return Opening::Open;
    // A check that could not run (the file is locked) says nothing of the history.
    return step == SQLITE_ROW ? Opening::Damaged : OpeningOf(db);
}

// The history file opened, brought up to date and checked, waiting for a
// lock at most `busyMilliseconds`; SQLite's reason when it was not.
Opening OpenChecked(const std::filesystem::path& file, Connection& into, int busyMilliseconds, std::string& why) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        const Opening how = db ? OpeningOf(db) : Opening::Unavailable;
        why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return how;
    }
    sqlite3_busy_timeout(db, busyMilliseconds);
    // WAL: readers (the command line, the status page) never stop the
    // service's writes. A new film's row is flushed with its commit (see
    // RecordNewJob); its later states at the next checkpoint.
    Opening how = Execute(db, "PRAGMA journal_mode=WAL") && Execute(db, "PRAGMA synchronous=NORMAL") && Migrate(db)
                      ? Checked(db)
                      : OpeningOf(db);
    if (how != Opening::Open) {
        why = how == Opening::Damaged && sqlite3_errcode(db) == SQLITE_OK ? "its check found it damaged" : sqlite3_errmsg(db);
        sqlite3_close(db);
        return how;
    }
    sqlite3_busy_timeout(db, 2000);
    into.Take(db);
    return how;
}

// The job ID in a kept film's file name ("12.job", "12-small.png"), or 0.
int64_t IdOfKeptName(const std::string& name) {
    int64_t id = 0;
    size_t i = 0;
    for (; i < name.size() && i < 18 && name[i] >= '0' && name[i] <= '9'; ++i) id = id * 10 + (name[i] - '0');
    return i > 0 && i < name.size() && (name[i] == '.' || name[i] == '-') ? id : 0;
}

// The highest job ID that anything outside the history names: the kept
// films' files and the histories set aside. A history begun anew (set
// aside, emptied, or restored from an older copy) goes on above it, so
// that an ID never names two films: a reprint of an old ID never prints
// another patient's film, and a new film's pictures never replace an old one's.
int64_t HighestIdOutside(const std::filesystem::path& folder) {
    int64_t highest = 0;
    std::string error;
    std::vector<std::string> names;
    if (const vx::FileHandle films = vx::OpenFolderIn(folder / kKeptFilmsFolder, false, error);
        films.valid() && vx::ListFolder(films.get(), names, error))
        for (const std::string& name : names) highest = std::max(highest, IdOfKeptName(name));
    names.clear();
    const std::string aside = std::string(kJobHistoryFile) + ".damaged-";
    if (const vx::FileHandle here = vx::OpenFolderIn(folder, false, error); here.valid() && vx::ListFolder(here.get(), names, error)) {
        for (const std::string& name : names) {
            if (name.rfind(aside, 0) != 0 || name.find_first_not_of("0123456789", aside.size()) != std::string::npos) continue;
            sqlite3* old = nullptr;
            // As much of it as can still be read.
            if (sqlite3_open_v2((folder / name).c_str(), &old, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK)
                for (const char* sql : {"SELECT max(id) FROM jobs", "SELECT seq FROM sqlite_sequence WHERE name = 'jobs'"}) {
                    sqlite3_stmt* s = nullptr;
                    if (sqlite3_prepare_v2(old, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                        highest = std::max<int64_t>(highest, sqlite3_column_int64(s, 0));
                    sqlite3_finalize(s);
                }
            sqlite3_close(old);
        }
    }
    return highest;
}

// The next new job's ID is above `highest` (AUTOINCREMENT takes the larger
// of the sequence and the rows' own highest ID).
void NextIdAbove(sqlite3* db, int64_t highest) {
    if (highest <= 0) return;
    for (const char* sql : {"UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'jobs' AND seq < ?1",
                            "INSERT INTO sqlite_sequence(name, seq) SELECT 'jobs', ?1"
                            " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'jobs')"}) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(s, 1, highest);
            sqlite3_step(s);
        }
        sqlite3_finalize(s);
    }
}

// A picture cut short by a power cut (written without a flush: it is made
// again from nothing else) is removed, so that no page shows a broken one;
// the last films' pictures are looked at, as only they can have been cut.
void RemoveCutPictures(sqlite3* db, const std::filesystem::path& films) {
    std::string error;
    const vx::FileHandle folder = vx::OpenFolderIn(films, false, error);
    sqlite3_stmt* s = nullptr;
    if (!folder.valid() || sqlite3_prepare_v2(db, "SELECT id FROM jobs ORDER BY id DESC LIMIT 200", -1, &s, nullptr) != SQLITE_OK)
        return sqlite3_finalize(s), void();
    static constexpr uint8_t kPngEnd[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    while (sqlite3_step(s) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(s, 0);
        for (const std::string& name : {KeptPreviewName(id), KeptThumbnailName(id)}) {
            const vx::FileHandle file(::openat(folder.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            struct stat st {};
            uint8_t end[8] = {};
            if (!file.valid() || ::fstat(file.get(), &st) != 0) continue;
            if (st.st_size < 8 || ::pread(file.get(), end, 8, st.st_size - 8) != 8 || std::memcmp(end, kPngEnd, 8) != 0)
                ::unlinkat(folder.get(), name.c_str(), 0);
        }
    }
    sqlite3_finalize(s);
}

// Only where the retention is known: a process that has not read it forgets nothing.
void ForgetOldRecords() {
    if (history.db && history.retention) Wrote(Write::Retention, Done(history.db[kForgetOlder].Step()));
}

// Kept films' files go; their rows stay, without them: the rows first, in
// one transaction (a film whose files outlive it only takes room).
// Called with the lock held.
void ForgetKeptFilms(const std::vector<int64_t>& ids) {
    if (ids.empty()) return;
    bool done = Execute(history.db.get(), "BEGIN IMMEDIATE");
    for (const int64_t id : ids) {
        const Statement forget = history.db["UPDATE jobs SET kept = NULL, kept_bytes = 0 WHERE id = ?"];
        forget.Bind(1, id);
        done = done && Done(forget.Step());
    }
    done = Execute(history.db.get(), done ? "COMMIT" : "ROLLBACK") && done;
    if (!Wrote(Write::Retention, done)) return;
    std::string error;
    const vx::FileHandle folder = vx::OpenFolderIn(history.films, false, error);
    if (!folder.valid()) return;
    for (const int64_t id : ids)
        for (const std::string& name : {KeptDocumentName(id), KeptPreviewName(id), KeptThumbnailName(id)})
            ::unlinkat(folder.get(), name.c_str(), 0);
}

constexpr char kOlderKept[] = "SELECT id FROM jobs WHERE kept IS NOT NULL AND time < datetime('now', 'localtime', ?)";
constexpr char kKeptTotal[] = "SELECT ifnull(sum(kept_bytes), 0) FROM jobs WHERE kept IS NOT NULL";
constexpr char kOldestKept[] = "SELECT id, kept_bytes FROM jobs WHERE kept IS NOT NULL ORDER BY id";

// The kept films older than the retention's days go (looked for at most
// every ten minutes, unless `now`), then the oldest until the rest fit in
// its MiB. Called with the lock held.
void ApplyRetention(bool now) {
    if (!history.db || !history.retention) return;
    const auto clock = std::chrono::steady_clock::now();
    std::vector<int64_t> gone;
    if (now || clock - history.daysLooked > std::chrono::minutes(10)) {
        history.daysLooked = clock;
        const Statement old = history.db[kOlderKept];
        old.Bind(1, "-" + std::to_string(history.retention->days) + " days");
        while (old.Step() == SQLITE_ROW) gone.push_back(old.Number(0));
    }
    ForgetKeptFilms(gone);
    if (!now && history.keptTotal <= history.retention->bytes) return;
    // Oldest first, until what is left fits.
    {
        const Statement total = history.db[kKeptTotal];
        history.keptTotal = total.Step() == SQLITE_ROW ? uint64_t(total.Number(0)) : 0;
    }
    gone.clear();
    {
        const Statement oldest = history.db[kOldestKept];
        while (history.keptTotal > history.retention->bytes && oldest.Step() == SQLITE_ROW) {
            gone.push_back(oldest.Number(0));
            history.keptTotal -= std::min<uint64_t>(history.keptTotal, uint64_t(std::max<int64_t>(0, oldest.Number(1))));
        }
    }
    ForgetKeptFilms(gone);
}

uint64_t FileBytes(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? uint64_t(st.st_size) : 0;
}

// The job's document is kept in films/ under that name. Called with the lock held.
void RecordKept(int films, int64_t id, const std::string& name) {
    const uint64_t bytes = FileBytes(films, name);
    const Statement kept = history.db["UPDATE jobs SET kept = ?, kept_bytes = ? WHERE id = ?"];
    kept.Bind(1, name);
    kept.Bind(2, int64_t(bytes));
    kept.Bind(3, id);
    if (Wrote(Write::Kept, Done(kept.Step()))) history.keptTotal += bytes;
}

// What its pictures take is added to the film's share. Called with the lock held.
void RecordPictureBytes(int64_t id, uint64_t bytes) {
    const Statement add = history.db["UPDATE jobs SET kept_bytes = kept_bytes + ? WHERE id = ?"];
    add.Bind(1, int64_t(bytes));
    add.Bind(2, id);
    if (Wrote(Write::Pictures, Done(add.Step()))) history.keptTotal += bytes;
}

// The record of the job the statement's row is, its columns as kRecordColumns names them.
#define PVX_RECORD_COLUMNS "SELECT uid, calling_ae, called_ae, printer, label, peer, copies, document, kept, print_system_job FROM jobs WHERE "
JobRecord RecordOf(const Statement& row) {
    JobRecord r;
    r.uid = row.Text(0);
    r.originator = row.Text(1);
    r.aeTitle = row.Text(2);
    r.printerName = row.Text(3);
    r.filmSessionLabel = row.Text(4);
    r.peer = row.Text(5);
    r.copies = int(row.Number(6));
    r.documentName = row.Text(7);
    return r;
}
constexpr char kRecordById[] = PVX_RECORD_COLUMNS "id = ?";
constexpr char kRecordByUid[] = PVX_RECORD_COLUMNS "uid = ?";
constexpr char kHandedOver[] = PVX_RECORD_COLUMNS "state IN (2, 3) AND print_system_job > 0 ORDER BY id DESC LIMIT 1000";
#undef PVX_RECORD_COLUMNS
static_assert(int(FilmState::SentToPrinter) == 2 && int(FilmState::HeldByPrinter) == 3, "kHandedOver's states");

constexpr char kInsert[] =
    "INSERT INTO jobs(uid, time, calling_ae, called_ae, peer, printer, label, document, status, execution_status, info,"
    " updated, spool_file, copies, reprint_of, state) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// An empty info keeps the one it had, as do a print system's job of 0 and an empty spool file.
constexpr char kState[] =
    "UPDATE jobs SET state = ?, status = ?, execution_status = ?, info = COALESCE(NULLIF(?, ''), info), updated = ?,"
    " print_system_job = COALESCE(NULLIF(?, 0), print_system_job), spool_file = COALESCE(NULLIF(?, ''), spool_file)"
    " WHERE uid = ?";

}  // namespace

namespace {

// The history opened at last: its next ID above every one named outside
// it, pictures cut short removed, old records let go. Called with the lock held.
void Opened(const std::filesystem::path& folder) {
    NextIdAbove(history.db.get(), HighestIdOutside(folder));
    RemoveCutPictures(history.db.get(), history.films);
    ForgetOldRecords();
    ApplyRetention(true);
}

// Opens the history file, or sets it aside when damaged; a history that
// cannot be opened for now (locked by another program) is tried again
// later. Called with the lock held.
void OpenHistoryFile(int busyMilliseconds) {
    const std::filesystem::path folder = history.films.parent_path(), file = folder / kJobHistoryFile;
    std::string why;
    const Opening how = OpenChecked(file, history.db, busyMilliseconds, why);
    if (how == Opening::Open) {
        if (history.unavailable) PostServiceEvent(JobHistoryUnavailable, 1, file.string());
        history.unavailable = false;
        return Opened(folder);
    }
    history.nextTry = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    if (how == Opening::Unavailable) {
        if (!history.unavailable) PostServiceEvent(JobHistoryUnavailable, 0, file.string() + ": " + why);
        history.unavailable = true;
        return;
    }
    // Damaged (or not a database): set aside whole, with its journal, and begun anew.
    const std::string aside = file.string() + ".damaged-" + std::to_string(std::time(nullptr));
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::rename(file.string() + suffix, aside + suffix, error);
    const bool begun = OpenChecked(file, history.db, busyMilliseconds, why) == Opening::Open;
    history.unavailable = !begun;
    PostServiceEvent(JobHistorySetAside, begun ? 1 : 0, aside);
    if (begun) Opened(folder);
}

// A history that could not be opened is tried again, at most every few
// seconds, without waiting for its lock. Called with the lock held.
bool Reachable() {
    if (!history.db && history.unavailable && std::chrono::steady_clock::now() >= history.nextTry) OpenHistoryFile(0);
    return bool(history.db);
}

}  // namespace

void OpenJobHistory(const std::string& folder) {
    std::lock_guard guard(history.lock);
    history.db.Close();
    history.films.clear();
    history.keptTotal = 0;
    history.unavailable = false;
    if (folder.empty()) return;
    history.films = std::filesystem::path(folder) / kKeptFilmsFolder;
    // A lock held a few seconds (a backup copying the file) is waited out.
    OpenHistoryFile(10000);
}

void SetKeptFilmsRetention(int days, uint64_t mebibytes) {
    std::lock_guard guard(history.lock);
    history.retention = History::Retention{days > 0 ? days : kKeptDays, (mebibytes > 0 ? mebibytes : kKeptMebibytes) << 20};
    ForgetOldRecords();
    ApplyRetention(true);
}

int64_t RecordNewJob(const JobRecord& r, FilmState state, const std::string& spoolFile, int64_t reprintOf) {
    std::lock_guard guard(history.lock);
    if (!Reachable()) {
        if (history.unavailable) Wrote(Write::NewJob, false);  // a film printed while its history is locked away
        return 0;
    }
    const std::string now = LocalTimeText();
    const Statement insert = history.db[kInsert];
    if (!insert) return Wrote(Write::NewJob, false), 0;
    int at = 1;
    // The label as the operator reads it: in UTF-8, from the film session's character set.
    const std::string label =
        TextAsUtf8(std::span(reinterpret_cast<const uint8_t*>(r.filmSessionLabel.data()), r.filmSessionLabel.size()), r.characterSet)
            .value_or(r.filmSessionLabel);
    for (const std::string& t : {r.uid, now, r.originator, r.aeTitle, r.peer, r.printerName, label,
                                 r.documentName, std::string(NameOf(state).name), std::string(StatusTerm(r.status)),
                                 r.statusInfo, now})
        insert.Bind(at++, t);
    insert.BindOrNull(at++, spoolFile);
    insert.Bind(at++, int64_t(r.copies));
    if (reprintOf > 0) {
        insert.Bind(at++, reprintOf);
    } else {
        sqlite3_bind_null(insert.get(), at++);
    }
    insert.Bind(at++, int64_t(state));
    // The row is on disk before the film is answered, as the film is: a
    // power cut never leaves an answered film out of the history.
    // (A pragma takes effect when it is prepared, so it is run afresh each time.)
    Execute(history.db.get(), "PRAGMA synchronous=FULL");
    const bool done = Wrote(Write::NewJob, insert.Step() == SQLITE_DONE);
    Execute(history.db.get(), "PRAGMA synchronous=NORMAL");
    const int64_t id = done ? sqlite3_last_insert_rowid(history.db.get()) : 0;
    if (++history.written % 1000 == 0) ForgetOldRecords();
    return id;
}

void KeepFilmDocument(int64_t id, const std::filesystem::path& spoolFolder, const std::string& spoolFile) {
    std::lock_guard guard(history.lock);
    std::string error;
    const vx::FileHandle films = vx::OpenFolderIn(history.films, true, error);
    const vx::FileHandle spool = vx::OpenFolderIn(spoolFolder, false, error);
    if (!history.db || id <= 0) return;
    if (!films.valid() || !spool.valid()) return void(Wrote(Write::KeptFile, false, error));
    // A second name of the spool's file, flushed with the history: the
    // spool's own flush made the bytes durable. On another filesystem than
    // the spool's, a copy.
    const std::string name = KeptDocumentName(id);
    if (::linkat(spool.get(), spoolFile.c_str(), films.get(), name.c_str(), 0) == 0) {
        Wrote(Write::KeptFile, true);
        return RecordKept(films.get(), id, name);
    }
    if (errno == EXDEV) {
        vx::SpooledJob header;
        if (const auto pdf = vx::ReadSpooledDocument(spoolFolder, spoolFile, &header);
            pdf && vx::WriteSpooledFile(films.get(), name, header, *pdf, error)) {
            Wrote(Write::KeptFile, true);
            return RecordKept(films.get(), id, name);
        }
    } else {
        error = std::strerror(errno);
    }
    Wrote(Write::KeptFile, false, history.films.string() + ": " + error);
}

void KeepFilmDocument(int64_t id, const vx::SpooledJob& header, const std::vector<uint8_t>& pdf) {
    std::lock_guard guard(history.lock);
    std::string error;
    const vx::FileHandle films = vx::OpenFolderIn(history.films, true, error);
    if (!history.db || id <= 0) return;
    const std::string name = KeptDocumentName(id);
    if (!films.valid() || !vx::WriteSpooledFile(films.get(), name, header, pdf, error))
        return void(Wrote(Write::KeptFile, false, history.films.string() + ": " + error));
    Wrote(Write::KeptFile, true);
    RecordKept(films.get(), id, name);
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
    for (const auto& [name, png] : {std::pair{KeptPreviewName(id), &large}, std::pair{KeptThumbnailName(id), &thumbnail}}) {
        // Made again from nothing else: no flush, which would hold up the spool's.
        if (!vx::WriteFileWhole(folder.get(), name, {*png}, error, vx::Existing::Replace, vx::Durable::No)) return;
        bytes += png->size();
    }
    std::lock_guard guard(history.lock);
    if (!history.db || history.films != films) return;
    RecordPictureBytes(id, bytes);
    ApplyRetention(false);
}

std::optional<KeptFilm> FindKeptFilm(int64_t id) {
    std::lock_guard guard(history.lock);
    const Statement find = history.db[kRecordById];
    if (!find) return std::nullopt;
    find.Bind(1, id);
    if (find.Step() != SQLITE_ROW) return std::nullopt;
    return KeptFilm{RecordOf(find), history.films, find.Text(8)};
}

void KeepPicturesOf(int64_t id, int64_t original) {
    std::lock_guard guard(history.lock);
    std::string error;
    const vx::FileHandle films = vx::OpenFolderIn(history.films, false, error);
    if (!history.db || id <= 0 || !films.valid()) return;
    uint64_t bytes = 0;
    for (const auto& [from, to] : {std::pair{KeptPreviewName(original), KeptPreviewName(id)},
                                   std::pair{KeptThumbnailName(original), KeptThumbnailName(id)}})
        if (::linkat(films.get(), from.c_str(), films.get(), to.c_str(), 0) == 0) bytes += FileBytes(films.get(), to);
    RecordPictureBytes(id, bytes);
}

void RecordFilmState(const std::string& uid, FilmState state, const std::string& info, int printSystemJob,
                     const std::string& spoolFile) {
    std::lock_guard guard(history.lock);
    if (uid.empty() || !Reachable()) return;
    const Statement update = history.db[kState];
    if (!update) return void(Wrote(Write::State, false));
    update.Bind(1, int64_t(state));
    update.Bind(2, std::string(NameOf(state).name));
    update.Bind(3, std::string(StatusTerm(NameOf(state).execution)));
    update.Bind(4, info);
    update.Bind(5, LocalTimeText());
    update.Bind(6, int64_t(printSystemJob));
    update.Bind(7, spoolFile);
    update.Bind(8, uid);
    Wrote(Write::State, Done(update.Step()));
}

HistoryJob HistoryJobOfSpoolFile(const std::string& file) {
    std::lock_guard guard(history.lock);
    if (file.empty()) return {};
    const Statement find = history.db["SELECT id, uid FROM jobs WHERE spool_file = ? ORDER BY id DESC LIMIT 1"];
    if (!find) return {};
    find.Bind(1, file);
    if (find.Step() != SQLITE_ROW) return {};
    return {find.Number(0), find.Text(1)};
}

std::optional<JobRecord> HistoryRecord(const std::string& uid) {
    std::lock_guard guard(history.lock);
    const Statement find = history.db[kRecordByUid];
    if (!find) return std::nullopt;
    find.Bind(1, uid);
    if (find.Step() != SQLITE_ROW) return std::nullopt;
    return RecordOf(find);
}

std::vector<HandedOverFilm> HistoryFilmsHandedOver() {
    std::lock_guard guard(history.lock);
    std::vector<HandedOverFilm> films;
    const Statement find = history.db[kHandedOver];
    while (find && find.Step() == SQLITE_ROW) films.push_back({RecordOf(find), int(find.Number(9))});
    return films;
}

uint64_t HistoryWritesFailed() {
    std::lock_guard guard(history.lock);
    return history.writesFailed;
}

}  // namespace pvx

PALISANDERVOX_API void SetJobHistoryFolder(const char* folder) { pvx::OpenJobHistory(folder ? folder : ""); }

PALISANDERVOX_API void SetKeptFilms(int32_t days, int32_t mebibytes) {
    pvx::SetKeptFilmsRetention(days, mebibytes > 0 ? uint64_t(mebibytes) : 0);
}

PALISANDERVOX_API uint64_t FilmHistoryWritesFailed(void) { return pvx::HistoryWritesFailed(); }
