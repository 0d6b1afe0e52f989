// The history keeps each film: its document for a reprint, its pictures,
// its status to the end (printed, discarded, failed, put back to wait), and
// lets old films go as the retention says while their records stay.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <thread>

#include "file_faults.h"
#include "film_printing.h"
#include "print_spool.h"
#include "png_check.h"
#include "spool_files.h"

namespace {

using namespace test;

class FilmHistory : public FilmSpool {
protected:
    void SetUp() override {
        FilmSpool::SetUp();
        SetJobHistoryFolder(dir_.path().c_str());
    }
    void TearDown() override {
        SetJobHistoryFolder(nullptr);
        SetKeptFilms(0, 0);
        FilmSpool::TearDown();
    }
    std::filesystem::path Films() const { return dir_.path() / "films"; }
    // One value of the history as text ("" for none).
    std::string Value(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::string value;
        if (sqlite3_open_v2((dir_.path() / "jobs.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
                sqlite3_column_text(s, 0))
                value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return value;
    }
    std::string Status(int id) const { return Value("SELECT status FROM jobs WHERE id = " + std::to_string(id)); }
    // The four levels of the film, each at the middle of its quarter.
    static void ExpectFourLevels(const PngPicture& picture, int tolerance) {
        ASSERT_GT(picture.width, 0u);
        const uint32_t w = picture.width, h = picture.height;
        EXPECT_NEAR(picture.At(w / 4, h / 4), 40, tolerance);
        EXPECT_NEAR(picture.At(3 * w / 4, h / 4), 110, tolerance);
        EXPECT_NEAR(picture.At(w / 4, 3 * h / 4), 170, tolerance);
        EXPECT_NEAR(picture.At(3 * w / 4, 3 * h / 4), 230, tolerance);
    }
};

TEST_F(FilmHistory, AFilmIsKeptWithItsPicturesAndPrintsAgainAsANewJob) {
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    EXPECT_EQ(Status(1), "printed");
    EXPECT_EQ(Value("SELECT kept FROM jobs WHERE id = 1"), "1.job");
    EXPECT_TRUE(vx::ReadSpooledDocument(Films(), "1.job")) << "its document, whole";
    const PngPicture preview = ReadPng(Films() / "1.png"), thumbnail = ReadPng(Films() / "1-small.png");
    EXPECT_EQ(std::max(preview.width, preview.height), 800u);
    EXPECT_EQ(std::max(thumbnail.width, thumbnail.height), 160u);
    ExpectFourLevels(preview, 2);
    ExpectFourLevels(thumbnail, 2);
    const auto lines = Events();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& e) {
        return e.code == FilmAudit && e.text.find(", job 1 (Velmora-") != std::string::npos;
    })) << "the job's ID in the audit line";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& e) { return e.code == FilmPrinted && e.text == "job 1"; }));

    // Printed again: a new job of the same document, once the spool hands it over.
    char why[256] = {};
    ASSERT_EQ(ReprintFilm(1, nullptr, 2, why, sizeof why), 2) << why;
    EXPECT_EQ(Value("SELECT reprint_of || ' ' || copies || ' ' || status FROM jobs WHERE id = 2"), "1 2 in the spool");
    EXPECT_EQ(RetrySpooledJobs(), 1);
    EXPECT_EQ(Status(2), "printed");
    const auto prints = Prints();
    ASSERT_EQ(prints.size(), 2u);
    const GrayPage first = Rasterise(prints[0].string(), 75), second = Rasterise(prints[1].string(), 75);
    EXPECT_EQ(first.pixels, second.pixels) << "the reprint is the film, pixel for pixel";
    EXPECT_EQ(ReadPng(Films() / "2-small.png").pixels, thumbnail.pixels) << "with the pictures of its film";
    EXPECT_TRUE(Has(Events(), FilmReprinted, 2));

    const struct { int64_t job; const char* printer; const char* why; } refused[] = {
        {99, nullptr, "no job 99 in the history"},
        {1, "No Such Printer", "no AE title prints on \"No Such Printer\""},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(ReprintFilm(r.job, r.printer, 0, why, sizeof why), 0);
        EXPECT_STREQ(why, r.why);
    }
}

// Every N-ACTION prints: a second one on a film box, and one on its film
// session, print the film again, each as a job of its own with the same
// pixels; a film no longer kept is refused, never a Success with no film.
TEST_F(FilmHistory, EveryNActionPrintsTheFilmAgainAsAJobOfItsOwn) {
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    ASSERT_EQ(Action(), 0) << "the film box again";
    ASSERT_EQ(Serve(Request(0x0130, 11, kFilmSession, a_.session.objects.session->uid, false)), 0) << "its session";
    EXPECT_EQ(pvx::WaitForPrintJobs(30000), 0u);
    const auto prints = Prints();
    ASSERT_EQ(prints.size(), 3u);
    const GrayPage first = Rasterise(prints[0].string(), 75);
    for (const auto& print : prints) EXPECT_EQ(Rasterise(print.string(), 75).pixels, first.pixels) << print;
    EXPECT_EQ(Value("SELECT group_concat(id || ':' || ifnull(reprint_of, '-') || ':' || status, ' ') FROM jobs"),
              "1:-:printed 2:1:printed 3:1:printed");
    EXPECT_EQ(Value("SELECT count(DISTINCT uid) FROM jobs"), "3") << "a Print Job of its own each";
    EXPECT_EQ(ReadPng(Films() / "3-small.png").pixels, ReadPng(Films() / "1-small.png").pixels) << "with the film's pictures";

    // Its kept film let go: the N-ACTION is refused, and nothing prints.
    Value("UPDATE jobs SET time = datetime('now', 'localtime', '-2 days')");
    SetKeptFilms(1, 1);
    ASSERT_FALSE(std::filesystem::exists(Films() / "1.job"));
    EXPECT_EQ(Action(), 0xC602);
    EXPECT_EQ(Prints().size(), 3u);
    const auto lines = Events();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& e) {
        return e.code == FilmNotKept && e.text.find("no longer kept") != std::string::npos;
    }));
}

// A history made by the release before this one (no version; columns added
// one by one; states as texts) opens and is brought up to date in place:
// its rows and IDs stay, each state gets its code, and films go on after it.
TEST_F(FilmHistory, AnEarlierHistoryIsUpgradedInPlace) {
    SetJobHistoryFolder(nullptr);
    for (const char* file : {"jobs.db", "jobs.db-wal", "jobs.db-shm"}) std::filesystem::remove(dir_.path() / file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "jobs.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE jobs(id INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT UNIQUE NOT NULL, time TEXT NOT NULL,"
                           " calling_ae TEXT, called_ae TEXT, peer TEXT, printer TEXT, copies INTEGER, label TEXT, document TEXT,"
                           " status TEXT NOT NULL, execution_status TEXT, info TEXT, updated TEXT, spool_file TEXT, kept TEXT,"
                           " kept_bytes INTEGER DEFAULT 0, reprint_of INTEGER);"
                           "INSERT INTO jobs(id, uid, time, status, execution_status, info) VALUES"
                           " (7, '1.2.7', '2026-12-01 10:00:00', 'printed', 'DONE', 'NORMAL'),"
                           " (8, '1.2.8', '2026-12-01 10:01:00', 'handed to the printer', 'PRINTING', 'NORMAL'),"
                           " (9, '1.2.9', '2026-12-01 10:02:00', 'refused', 'FAILURE', 'INVALID PAGE DES')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    SetJobHistoryFolder(dir_.path().c_str());
    EXPECT_EQ(Value("PRAGMA user_version"), "2");
    EXPECT_EQ(Value("SELECT group_concat(id || ':' || state || ':' || status, ' ') FROM jobs"),
              "7:4:printed 8:2:handed to the printer 9:7:refused");
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    EXPECT_EQ(Value("SELECT id || ':' || state || ':' || status FROM jobs WHERE id > 9"), "10:4:printed");
    // Opened again, it is left as it is.
    SetJobHistoryFolder(dir_.path().c_str());
    EXPECT_EQ(Value("SELECT count(*) FROM jobs"), "4");
}

// A history that cannot be written costs a line for each kind of write (not
// one per film) and a count, and never a film.
TEST_F(FilmHistory, AHistoryThatCannotBeWrittenIsALineAndFilmsStillPrint) {
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    Events();
    const uint64_t before = FilmHistoryWritesFailed();
    Value("ALTER TABLE jobs RENAME TO jobs_gone");  // every write from now on fails
    for (int film = 0; film < 3; ++film) {
        ComposeFourLevels();
        ASSERT_EQ(Action(), 0);
    }
    EXPECT_EQ(Prints().size(), 4u) << "every film printed";
    EXPECT_GE(FilmHistoryWritesFailed() - before, 3u);
    std::vector<std::string> lines;
    for (const auto& e : Events())
        if (e.code == JobHistoryWriteFailed) lines.push_back(e.text);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.size(), 3u) << "once for each kind of write: " << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("no such table"), std::string::npos) << lines[0];
}

// Each way a film that waits can end is its record's status.
TEST_F(FilmHistory, AFilmThatWaitsIsDiscardedOrFailsOrIsPutBackAsItsRecordSays) {
    vx::SetPrintDirectory("/dev/null/nowhere");
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    auto kept = vx::ListSpooledJobs(Spool());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(Status(1), "in the spool");
    EXPECT_EQ(Value("SELECT spool_file FROM jobs WHERE id = 1"), kept[0].file);

    char why[256] = {};
    ASSERT_EQ(DiscardFilm(kept[0].file.c_str(), why, sizeof why), 1) << why;
    EXPECT_EQ(Status(1), "discarded");
    EXPECT_EQ(Value("SELECT execution_status FROM jobs WHERE id = 1"), "FAILURE");
    EXPECT_TRUE(Has(Events(), FilmDiscarded, 1));
    EXPECT_EQ(DiscardFilm(kept[0].file.c_str(), why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "no film " + kept[0].file + " in the spool");

    // The other's file breaks: set aside as damaged, its job failed; put back, it waits again.
    std::ofstream(Spool() / kept[1].file, std::ios::trunc) << "velmora-spool 1\nprinter Palisandervox\n";
    vx::SetPrintDirectory(dir_.path().string());
    EXPECT_EQ(RetrySpooledJobs(), 0);
    EXPECT_EQ(Status(2), "damaged");
    EXPECT_EQ(Value("SELECT execution_status || ' ' || info FROM jobs WHERE id = 2"), "FAILURE INVALID PAGE DES");
    EXPECT_EQ(RetryHeldFilm(kept[1].file.c_str(), why, sizeof why), 0) << "a film that cannot be read is not put back";
    EXPECT_EQ(std::string(why), "the film " + kept[1].file + " cannot be read");
    EXPECT_TRUE(std::filesystem::exists(Spool() / vx::kDamagedFolder / kept[1].file));
    // Its kept document is a second name of the same file: a reprint says so plainly.
    EXPECT_EQ(ReprintFilm(2, nullptr, 0, why, sizeof why), 0);
    EXPECT_STREQ(why, "the kept film of job 2 cannot be read");
}

TEST_F(FilmHistory, RetentionLetsOldFilmsGoAndKeepsTheirRecords) {
    for (int film = 0; film < 3; ++film) {
        ComposeFourLevels();
        ASSERT_EQ(Action(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(Films() / "3.job"));
    // Film 1 older than the days; films 2 and 3 of 600 KiB each, more than 1 MiB together.
    Value("UPDATE jobs SET time = datetime('now', 'localtime', '-31 days') WHERE id = 1");
    Value("UPDATE jobs SET kept_bytes = 614400 WHERE id > 1");
    SetKeptFilms(30, 1);
    for (const char* gone : {"1.job", "1.png", "1-small.png", "2.job", "2.png", "2-small.png"})
        EXPECT_FALSE(std::filesystem::exists(Films() / gone)) << gone;
    for (const char* kept : {"3.job", "3.png", "3-small.png"}) EXPECT_TRUE(std::filesystem::exists(Films() / kept)) << kept;
    EXPECT_EQ(Value("SELECT group_concat(id || ':' || status || ':' || ifnull(kept, '-'), ' ') FROM jobs"),
              "1:printed:- 2:printed:- 3:printed:3.job");
    char why[256] = {};
    EXPECT_EQ(ReprintFilm(1, nullptr, 0, why, sizeof why), 0);
    EXPECT_STREQ(why, "the film of job 1 is no longer kept");
}

// A film CUPS refuses for what it is: held aside after its tries, its job
// refused; put back by hand, it waits and is tried again.
TEST_F(FilmHistory, AFilmItsPrinterRefusesIsHeldAsideAfterTriesAndCanBePutBack) {
    const vx::PrinterList list = vx::ListPrinters();
    if (std::find(list.names.begin(), list.names.end(), "velmora-refuses-pdf") == list.names.end()) {
        if (const char* require = std::getenv("VELMORA_REQUIRE_CUPS"); require && std::string(require) == "1")
            FAIL() << "the CUPS queue velmora-refuses-pdf is missing";
        GTEST_SKIP() << "no CUPS queue velmora-refuses-pdf (tests/integration/cups_setup.sh)";
    }
    SetPrinter("velmora-refuses-pdf");
    ComposeFourLevels();
    EXPECT_EQ(Action(), 0) << "kept in the spool: a Success";
    EXPECT_TRUE(Has(Events(), FilmSpooled, JobRefused));
    const auto kept = vx::ListSpooledJobs(Spool());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(pvx::SpoolHolds("velmora-refuses-pdf"));
    for (int tries = 1; tries < 3; ++tries) {
        EXPECT_EQ(RetrySpooledJobs(), 0);
        EXPECT_EQ(vx::ListSpooledJobs(Spool()).size(), 1u) << "tried again " << tries << " time(s)";
    }
    EXPECT_EQ(RetrySpooledJobs(), 0);
    EXPECT_TRUE(vx::ListSpooledJobs(Spool()).empty());
    EXPECT_TRUE(std::filesystem::exists(Spool() / vx::kRefusedFolder / kept[0].file)) << "held aside, not deleted";
    EXPECT_FALSE(pvx::SpoolHolds("velmora-refuses-pdf")) << "its printer's later films are not held back";
    const auto events = Events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const auto& e) {
        return e.code == SpooledFilmRefused && e.text.rfind(kept[0].file, 0) == 0 &&
               e.text.find("document-format") != std::string::npos;
    })) << "logged with the file and what the print system said";
    EXPECT_EQ(Status(1), "refused");
    EXPECT_EQ(Value("SELECT info FROM jobs WHERE id = 1"), "INVALID PAGE DES");

    char why[256] = {};
    ASSERT_EQ(RetryHeldFilm(kept[0].file.c_str(), why, sizeof why), 1) << why;
    EXPECT_EQ(Status(1), "in the spool");
    ASSERT_EQ(vx::ListSpooledJobs(Spool()).size(), 1u);
    EXPECT_EQ(RetrySpooledJobs(), 0) << "tried again";
    EXPECT_EQ(vx::ListSpooledJobs(Spool()).size(), 1u) << "its tries counted anew";
    EXPECT_EQ(RetryHeldFilm(kept[0].file.c_str(), why, sizeof why), 0);
    EXPECT_EQ(std::string(why), "the film " + kept[0].file + " waits in the spool already");
}

// A history another program holds locked for a while (a backup copying
// it) is waited for and opened, never set aside as damaged.
TEST_F(FilmHistory, ALockedHistoryIsWaitedForAndNeverSetAside) {
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    SetJobHistoryFolder(nullptr);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "jobs.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE jobs SET info = info", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    });
    SetJobHistoryFolder(dir_.path().c_str());
    release.join();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
    EXPECT_EQ(Value("SELECT count(*) FROM jobs"), "1") << "the history is as it was";
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    EXPECT_EQ(Status(2), "printed");
    const auto lines = Events();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const auto& e) { return e.code == JobHistorySetAside; }));
}

// A history set aside as damaged, or gone, is begun anew with IDs above
// every one its kept films and the set-aside file name: no picture of an
// old film is replaced, and an old ID never reprints another film.
TEST_F(FilmHistory, ANewHistoryGoesOnAboveEveryIdItsFilmsName) {
    for (int film = 0; film < 2; ++film) {
        ComposeFourLevels();
        ASSERT_EQ(Action(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(Films() / "2.png"));
    const auto pictureOf2 = std::filesystem::last_write_time(Films() / "2.png");
    const struct { const char* how; std::function<void()> spoil; int64_t next; } cases[] = {
        {"damaged", [&] { std::ofstream(dir_.path() / "jobs.db", std::ios::trunc) << std::string(8192, 'x'); }, 3},
        {"gone", [&] { std::filesystem::remove(dir_.path() / "jobs.db"); }, 4},
    };
    for (const auto& c : cases) {
        SetJobHistoryFolder(nullptr);
        for (const char* journal : {"jobs.db-wal", "jobs.db-shm"}) std::filesystem::remove(dir_.path() / journal);
        c.spoil();
        Events();
        SetJobHistoryFolder(dir_.path().c_str());
        if (std::string(c.how) == "damaged") {
            EXPECT_TRUE(Has(Events(), JobHistorySetAside, 1));
        }
        char why[256] = {};
        EXPECT_EQ(ReprintFilm(2, nullptr, 1, why, sizeof why), 0) << c.how << ": an old ID prints nothing";
        ComposeFourLevels();
        ASSERT_EQ(Action(), 0) << c.how;
        EXPECT_EQ(Value("SELECT max(id) FROM jobs"), std::to_string(c.next)) << c.how;
        EXPECT_EQ(std::filesystem::last_write_time(Films() / "2.png"), pictureOf2) << c.how << ": the old film's picture stays its own";
    }
}

// A new film's row is on disk before its answer, as the film itself is: a
// power cut after the answer never leaves it out of the history.
TEST_F(FilmHistory, ANewFilmsRowIsFlushedBeforeItsAnswer) {
    const std::string journal = std::filesystem::canonical(dir_.path()).string() + "/jobs.db-wal";
    for (int film = 1; film <= 3; ++film) {
        ComposeFourLevels();
        test::TakeFlushedPaths();
        ASSERT_EQ(Action(), 0);
        const auto flushed = test::TakeFlushedPaths();
        EXPECT_NE(std::find(flushed.begin(), flushed.end(), journal), flushed.end()) << "film " << film << ": "
                                                                                      << ::testing::PrintToString(flushed);
    }
}

// A film that cannot be kept for a reprint (films/ cannot be made) is a line, and still prints.
TEST_F(FilmHistory, AFilmThatCannotBeKeptIsALine) {
    SetJobHistoryFolder(nullptr);
    std::filesystem::remove_all(Films());
    std::ofstream(Films()) << "not a folder";
    SetJobHistoryFolder(dir_.path().c_str());
    ComposeFourLevels();
    ASSERT_EQ(Action(), 0);
    EXPECT_EQ(Prints().size(), 1u);
    const auto lines = Events();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& e) {
        return e.code == JobHistoryWriteFailed && e.text.rfind("a film kept for a reprint: ", 0) == 0;
    }));
    std::filesystem::remove(Films());
}

}  // namespace
