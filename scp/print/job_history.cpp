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
enum class Write { NewJob, State, Kept, Pictures, Retention };
const char* WriteName(Write w) {
    switch (w) {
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
};
History& history = *new History;  // lives as long as the process, as the threads that write it

// A write's outcome: a failure is counted, and said once for its kind.
// Called with the lock held.
bool Wrote(Write what, bool done) {
    if (done) {
        history.failing.erase(what);
        return true;
    }
    ++history.writesFailed;
    if (history.failing.insert(what).second)
        PostServiceEvent(JobHistoryWriteFailed, uint32_t(what),
                         std::string(WriteName(what)) + ": " + (history.db ? sqlite3_errmsg(history.db.get()) : "no history"));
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

// The history file opened, brought up to date and checked; null when it cannot be.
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
    const bool usable = Execute(db, "PRAGMA journal_mode=WAL") && Execute(db, "PRAGMA synchronous=NORMAL") && Migrate(db);
    sqlite3_stmt* check = nullptr;
    const bool whole = usable && sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
                       sqlite3_step(check) == SQLITE_ROW &&
                       std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
    sqlite3_finalize(check);
    if (!whole) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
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

void OpenJobHistory(const std::string& folder) {
    std::lock_guard guard(history.lock);
    history.db.Close();
    history.films.clear();
    history.keptTotal = 0;
    if (folder.empty()) return;
    history.films = std::filesystem::path(folder) / kKeptFilmsFolder;
    const std::filesystem::path file = std::filesystem::path(folder) / kJobHistoryFile;
    history.db.Take(OpenChecked(file));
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
    history.db.Take(OpenChecked(file));
    PostServiceEvent(JobHistorySetAside, history.db ? 1 : 0, aside);
}

void SetKeptFilmsRetention(int days, uint64_t mebibytes) {
    std::lock_guard guard(history.lock);
    history.retention = History::Retention{days > 0 ? days : kKeptDays, (mebibytes > 0 ? mebibytes : kKeptMebibytes) << 20};
    ForgetOldRecords();
    ApplyRetention(true);
}

int64_t RecordNewJob(const JobRecord& r, FilmState state, const std::string& spoolFile, int64_t reprintOf) {
    std::lock_guard guard(history.lock);
    if (!history.db) return 0;
    const std::string now = LocalTimeText();
    const Statement insert = history.db[kInsert];
    if (!insert) return Wrote(Write::NewJob, false), 0;
    int at = 1;
    for (const std::string& t : {r.uid, now, r.originator, r.aeTitle, r.peer, r.printerName, r.filmSessionLabel,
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
    const bool done = Wrote(Write::NewJob, insert.Step() == SQLITE_DONE);
    const int64_t id = done ? sqlite3_last_insert_rowid(history.db.get()) : 0;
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
    const std::string name = KeptDocumentName(id);
    if (::linkat(spool.get(), spoolFile.c_str(), films.get(), name.c_str(), 0) == 0) RecordKept(films.get(), id, name);
}

void KeepFilmDocument(int64_t id, const vx::SpooledJob& header, const std::vector<uint8_t>& pdf) {
    std::lock_guard guard(history.lock);
    std::string error;
    const vx::FileHandle films = vx::OpenFolderIn(history.films, true, error);
    if (!history.db || id <= 0 || !films.valid()) return;
    const std::string name = KeptDocumentName(id);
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
    if (!history.db || uid.empty()) return;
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
