#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include "file_faults.h"
#include "film_printing.h"
#include "print_spool.h"
#include "spool_files.h"

namespace {

using namespace test;

TEST_F(FilmPrinting, FilmIsPrintedFittedToThePageAndReleased) {
    ComposeFourLevels();
    Action();
    EXPECT_EQ(Printed(), 1);
    EXPECT_TRUE(Box().printed);
    EXPECT_FALSE(Box().HasImages()) << "the images are released once the page is printed";
    const auto prints = Prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_TRUE(std::regex_match(prints[0].filename().string(), std::regex(R"(Velmora-\d{14}\.pdf)")))
        << prints[0].filename();
    // 1025 x 1025 on 2480 x 3508: 2480 x 2480 from y = 514; the cells' centres.
    const auto page = Rasterise(prints[0].string(), 300);
    ASSERT_NEAR(page.width, 2480, 1);  // pdftoppm rounds the page's 595.28 points up
    const double k = 2480.0 / 1025;
    const struct { double x, y; int gray; } cells[] = {
        {256, 256, 40}, {769, 256, 110}, {256, 769, 170}, {769, 769, 230}};
    for (auto c : cells) EXPECT_NEAR(page.At(int(c.x * k), int(514 + c.y * k)), c.gray, 2) << c.x << "," << c.y;
    // The black separator, one film pixel wide, is smoothed by the rasteriser but darker than both cells.
    EXPECT_LT(page.At(int(512.5 * k), int(514 + 256 * k)), 40);
    EXPECT_EQ(page.At(1240, 300), 255) << "white paper above the film";
}

TEST_F(FilmPrinting, PrintedPageIsNotPrintedAgain) {
    ComposeFourLevels();
    Action();
    Action();
    EXPECT_EQ(Printed(), 1);
    EXPECT_EQ(Prints().size(), 1u);
    // A new film box starts a new page that prints again.
    ComposeFourLevels();
    Action();
    EXPECT_EQ(Printed(), 1);
    EXPECT_EQ(Prints().size(), 2u);
}

TEST_F(FilmPrinting, AFilmWithoutImagesIsNotPrintedAndSaysSo) {
    FilmBox("STANDARD\\1,1");
    EXPECT_EQ(Action(), 0xB603) << "film box without image boxes: no page";
    EXPECT_EQ(Printed(), 0);
    EXPECT_TRUE(Prints().empty());
    // The film box still takes its image and prints then.
    SetImage({4, 4}, Bytes(16, 200));
    EXPECT_EQ(Action(), 0);
    EXPECT_EQ(Printed(), 1);
    ASSERT_EQ(Prints().size(), 1u);
    EXPECT_NEAR(Rasterise(Prints()[0].string(), 50).At(200, 200), 200, 2);
    // An N-ACTION of a film box that does not exist.
    EXPECT_EQ(Serve(Request(0x0130, 9, kFilmBox, "1.2.3.4", false)), 0x0112);
}

TEST_F(FilmPrinting, AFilmIsComposedWholeUnderTheBoundOrRefused) { ComposedWholeOrRefused(); }

TEST_F(FilmPrinting, JobNotTakenKeepsThePageForALaterAction) {
    ComposeFourLevels();
    SetPrinter("No Such Printer");
    Action();
    vx::SetPrintDirectory("/dev/null/nowhere");
    SetPrinter("Palisandervox");
    Action();
    EXPECT_EQ(Printed(), 0) << "no FilmPrinted for a printer that cannot be opened or a job not written";
    AskThePrinter();
    EXPECT_TRUE(Box().returnedPage.open()) << "the page came back to its film box";
    vx::SetPrintDirectory(dir_.path().string());
    Action();
    EXPECT_EQ(Printed(), 1);
    EXPECT_EQ(Prints().size(), 1u);
}

// A 32 x 32 film of 580 x 580 images would be a page of 18591 pixels square:
// composed no finer than the printer prints, it needs a few MiB, not a GiB.
TEST_F(FilmPrinting, APageIsNoFinerThanItsPrinterPrints) {
    struct Bound {
        Bound() { SetImageMemoryLimit(64 << 20); }
        ~Bound() { SetImageMemoryLimit(pvx::DefaultImageMemoryLimit()); }
    } bound;
    FilmBox("STANDARD\\32,32");
    ASSERT_EQ(SetImage({580, 580}, Bytes(580 * 580, 200), 0), 0);
    EXPECT_EQ(Action(), 0);
    ASSERT_EQ(Prints().size(), 1u);
    // The built-in printer: A4 at 300 dpi, 2480 x 3508 pixels; the first cell is filled.
    const auto page = Rasterise(Prints()[0].string(), 300);
    EXPECT_NEAR(page.At(30, 500 + 30), 200, 3);
}

TEST(FilmDocumentName, FourteenDigitsWithLeadingZeros) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 9;
    EXPECT_EQ(pvx::FilmDocumentName(t), "Velmora-20260105030409");
}

}  // namespace

namespace {

using namespace test;

TEST_F(FilmSpool, AFilmThePrinterDidNotTakeIsKeptAndPrintedOnce) {
    const struct { const char* why; const char* printer; uint32_t failure; } cases[] = {
        {"the built-in printer's folder not writable", "Palisandervox", FileNotWritten},
        {"a printer the machine does not have", "No Such Printer", PrinterNotFound},
    };
    for (const auto& c : cases) {
        SetPrinter(c.printer);
        vx::SetPrintDirectory("/dev/null/nowhere");
        ComposeFourLevels();
        Action();
        auto events = Events();
        EXPECT_TRUE(Has(events, FilmSpooled, c.failure)) << c.why;
        if (c.failure == FileNotWritten) {
            // Why the printer did not take it goes with the line.
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
                return e.code == FilmSpooled && e.text.find("Not a directory") != std::string::npos;
            })) << c.why;
        }
        EXPECT_FALSE(Has(events, FilmPrinted, 0)) << c.why;
        EXPECT_FALSE(Box().returnedPage.open()) << c.why << ": the page's memory went with it";
        const auto kept = vx::ListSpooledJobs(Spool());
        ASSERT_EQ(kept.size(), 1u) << c.why;
        EXPECT_EQ(kept[0].printer, c.printer) << c.why;
        EXPECT_TRUE(std::regex_match(kept[0].document, std::regex(R"(Velmora-\d{14})"))) << kept[0].document;

        // Printed once the printer takes it, and only once.
        SetPrinter("Palisandervox");
        vx::SetPrintDirectory(dir_.path().string());
        if (c.failure == PrinterNotFound) {
            EXPECT_EQ(RetrySpooledJobs(), 0) << "its printer is not in the configuration: it stays";
            EXPECT_TRUE(Has(Events(), SpooledFilmWithoutPrinter, 0));
            EXPECT_EQ(vx::ListSpooledJobs(Spool()).size(), 1u) << "listed, never deleted";
            ASSERT_TRUE(vx::RemoveSpooledJob(Spool(), kept[0].file));
            continue;
        }
        EXPECT_EQ(RetrySpooledJobs(), 1) << c.why;
        EXPECT_EQ(RetrySpooledJobs(), 0) << c.why;
        EXPECT_TRUE(vx::ListSpooledJobs(Spool()).empty()) << c.why;
        EXPECT_TRUE(Has(Events(), SpooledFilmPrinted, 0)) << c.why;
        const auto prints = Prints();
        ASSERT_EQ(prints.size(), 1u) << c.why;
        EXPECT_EQ(prints[0].stem().string(), kept[0].document) << "the job keeps its name";
        EXPECT_NEAR(Rasterise(prints[0].string(), 50).At(120, 200), 40, 3) << "the film itself";
    }
}

// Under the memory bound a film is composed whole or refused, kept in the
// spool before its answer or not.
TEST_F(FilmSpool, AFilmIsComposedWholeUnderTheBoundOrRefused) { ComposedWholeOrRefused(); }

TEST_F(FilmSpool, JobsLeftFromTheLastRunPrintWhenTheRetriesStart) {
    vx::SetPrintDirectory("/dev/null/nowhere");
    ComposeFourLevels();
    Action();
    ComposeFourLevels();
    Action();
    ASSERT_EQ(vx::ListSpooledJobs(Spool()).size(), 2u);
    vx::SetPrintDirectory(dir_.path().string());
    StartSpoolRetry();  // as the program does when it starts
    for (int i = 0; i < 200 && !vx::ListSpooledJobs(Spool()).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(vx::ListSpooledJobs(Spool()).empty());
    EXPECT_EQ(Prints().size(), 2u);
}

TEST_F(FilmSpool, AFileThatCannotBeReadIsMovedAsideAndHoldsNothingBack) {
    const struct { const char* why; std::string bytes; } broken[] = {
        {"a header without its document", "velmora-spool 1\nprinter Palisandervox\ndocument old\naccepted 2000-01-01 00:00:00\n\n"},
        {"no header at all", "%PDF-1.4 and nothing else"},
        {"empty", ""},
        {"a header that never ends", "velmora-spool 1\nprinter Palisandervox\n" + std::string(5000, 'x')},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.why);
        vx::SetPrintDirectory("/dev/null/nowhere");
        ComposeFourLevels();
        Action();
        // Earlier than the film, for the same printer.
        const std::string name = "20000101000000-000000-1.job";
        std::ofstream(Spool() / name) << b.bytes;
        const auto listed = vx::ListSpooledJobs(Spool());
        ASSERT_EQ(listed.size(), 2u) << "listed, not left out";
        EXPECT_EQ(listed.front().file, name);
        vx::SetPrintDirectory(dir_.path().string());
        EXPECT_EQ(RetrySpooledJobs(), 1) << "the film behind it is printed";
        EXPECT_TRUE(vx::ListSpooledJobs(Spool()).empty());
        EXPECT_TRUE(std::filesystem::exists(Spool() / vx::kDamagedFolder / name)) << "kept aside, not deleted";
        const auto events = Events();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                                [&](const auto& e) { return e.code == SpooledFilmDamaged && e.text == name; }));
        std::filesystem::remove_all(Spool() / vx::kDamagedFolder);
    }
}

// A film's every home is on disk, file and folder flushed, before it counts:
// the spool before the answer, the built-in printer's prints/ before the
// spool's copy goes, damaged/ before the spool forgets it.
TEST_F(FilmSpool, EachPlaceAFilmMovesToIsFlushedBeforeItCounts) {
    const auto flushedIn = [](const std::vector<std::string>& paths, const std::filesystem::path& folder) {
        bool file = false, itself = false;
        for (const std::string& p : paths) {
            file |= std::filesystem::path(p).parent_path() == folder;
            itself |= p == folder.string();
        }
        return file && itself;
    };
    const auto spool = std::filesystem::canonical(Spool().parent_path()) / "spool";
    const auto prints = std::filesystem::canonical(dir_.path()) / "prints";
    vx::SetPrintDirectory("/dev/null/nowhere");
    ComposeFourLevels();
    test::TakeFlushedPaths();
    ASSERT_EQ(Action(), 0);
    ASSERT_EQ(vx::ListSpooledJobs(Spool()).size(), 1u);
    EXPECT_TRUE(flushedIn(test::TakeFlushedPaths(), spool)) << "the spool, before the answer";

    vx::SetPrintDirectory(dir_.path().string());
    ASSERT_EQ(RetrySpooledJobs(), 1);
    EXPECT_TRUE(flushedIn(test::TakeFlushedPaths(), prints)) << "prints/, before the spool's copy is removed";
    ASSERT_EQ(Prints().size(), 1u);
    EXPECT_GT(std::filesystem::file_size(Prints()[0]), 0u);

    std::ofstream(Spool() / "20000101000000-000000-1.job") << "not a spool file";
    RetrySpooledJobs();
    const auto paths = test::TakeFlushedPaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), (spool / vx::kDamagedFolder).string()), paths.end()) << "damaged/";
}

// A folder that cannot be flushed keeps no film: its name might not survive.
TEST_F(FilmSpool, AFolderThatCannotBeFlushedIsAFailureNotASuccess) {
    struct Failing {
        Failing() { test::FailFolderFlushes(true); }
        ~Failing() { test::FailFolderFlushes(false); }
    };
    {
        ComposeFourLevels();
        Failing failing;
        EXPECT_EQ(Action(), 0xC602) << "neither the spool nor the built-in printer could keep it durably";
        EXPECT_TRUE(vx::ListSpooledJobs(Spool()).empty()) << "no file left to print behind the answer";
        EXPECT_TRUE(Prints().empty());
        EXPECT_TRUE(Box().HasImages()) << "the film box keeps its images for another N-ACTION";
    }
    {
        const std::string broken = "20000101000000-000000-1.job";
        std::ofstream(Spool() / broken) << "not a spool file";
        Failing failing;
        RetrySpooledJobs();
        EXPECT_TRUE(std::filesystem::exists(Spool() / broken)) << "not moved where it may not stay";
    }
    EXPECT_EQ(Action(), 0) << "the film prints once the disk does its work again";
    EXPECT_EQ(Prints().size(), 1u);
}

// `velmora spool discard` (or retry) in another process: the server hears it
// at once, so that a film discarded holds its printer's next films back no more.
TEST_F(FilmSpool, WhatAnotherProcessDoesInTheSpoolIsHeardAtOnce) {
    StartSpoolRetry();
    vx::SetPrintDirectory("/dev/null/nowhere");
    ComposeFourLevels();
    Action();
    const auto kept = vx::ListSpooledJobs(Spool());
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(pvx::SpoolHolds("Palisandervox"));
    ASSERT_EQ(::unlink((Spool() / kept[0].file).c_str()), 0);
    // The retries look again only 5 s after a failure; this is heard sooner.
    for (int i = 0; i < 100 && pvx::SpoolHolds("Palisandervox"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pvx::SpoolHolds("Palisandervox"));
    vx::SetPrintDirectory(dir_.path().string());
    Events();
    ComposeFourLevels();
    Action();
    // (A round of the retries that read the discarded film before it went may still print it: at least once.)
    const auto events = Events();
    EXPECT_TRUE(Has(events, FilmPrinted, 0)) << "the next film goes straight to its printer";
    EXPECT_FALSE(Has(events, FilmSpooled, BehindKeptFilms)) << "not behind the film discarded";
}

// A film kept before its answer is locked before it appears under its name:
// nobody finds it there unlocked (its worker hands it over, nobody else).
TEST_F(FilmSpool, AFilmKeptBeforeItsAnswerIsLockedWhenItAppears) {
    int seen = 0, unlocked = 0;
    test::OnFolderFlush([&](const std::string& folder) {
        if (folder != Spool().string()) return;
        for (const auto& job : vx::ListSpooledJobs(Spool())) {
            ++seen;
            unlocked += vx::SpoolLock(Spool(), job.file).held();
        }
    });
    ComposeFourLevels();
    const uint16_t status = Action();
    test::OnFolderFlush(nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_GT(seen, 0) << "the spool's flush after the film took its name";
    EXPECT_EQ(unlocked, 0) << "found under its name unlocked";
    EXPECT_EQ(Prints().size(), 1u) << "printed once, by its worker";
}

// A film another party held when the retries looked (a reprint being
// recorded, say) is looked at again: it is printed once let go, though no
// folder event says so.
TEST_F(FilmSpool, AFilmHeldByAnotherPartyWhenTheRetriesLookedIsPrintedLater) {
    StartSpoolRetry();
    std::string error;
    std::optional<vx::SpoolLock> held;
    {
        // Written and locked as another process's reprint is (its process
        // ID in the name), then put in place: the retries hear it appear.
        const std::string pdf = "%PDF-1.4\n%%EOF\n";
        const std::filesystem::path beside = dir_.path() / "beside";
        const auto file = vx::WriteSpooledJob(beside, {"", "Palisandervox", "Velmora-20260101000000", "", {}},
                                              std::vector<uint8_t>(pdf.begin(), pdf.end()), error);
        ASSERT_TRUE(file) << error;
        held.emplace(beside, *file);
        ASSERT_TRUE(held->held());
        std::filesystem::create_directories(Spool());
        std::filesystem::rename(beside / *file, Spool() / "20260101000000-000001-1.job");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the retries' look at it, held
    EXPECT_TRUE(Prints().empty());
    held.reset();
    for (int i = 0; i < 300 && Prints().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Prints().size(), 1u) << "printed at the next retry";
}

TEST_F(FilmSpool, WhatAWriterThatIsGoneLeftHalfWrittenIsRemovedAtStart) {
    std::filesystem::create_directories(Spool());
    // A process that no longer runs, and this one (which may be writing it).
    const std::string gone = "20260101000000-000001-99999999.job.tmp-99999999-0";
    const std::string ours = "20260101000000-000002-1.job.tmp-" + std::to_string(::getpid()) + "-0";
    for (const auto& name : {gone, ours, std::string("notes.tmp-99999999-0")}) std::ofstream(Spool() / name) << "half";
    // The built-in printer's, written as the spool's are.
    const auto prints = dir_.path() / "prints";
    std::filesystem::create_directories(prints);
    const std::string print = "Velmora-20260101000000.pdf.tmp-99999999-3";
    std::ofstream(prints / print) << "%PDF-1.4 half";
    StartSpoolRetry();
    StopSpoolRetry();
    EXPECT_FALSE(std::filesystem::exists(Spool() / gone));
    EXPECT_TRUE(std::filesystem::exists(Spool() / ours));
    EXPECT_TRUE(std::filesystem::exists(Spool() / "notes.tmp-99999999-0")) << "only a job's temporaries";
    EXPECT_FALSE(std::filesystem::exists(prints / print)) << "a print half written by a process that is gone";
}

TEST_F(FilmSpool, NamesNeverClashAndAnExistingFileIsNeverReplaced) {
    std::string error;
    const auto first = vx::WriteSpooledJob(Spool(), {"", "P", "D", "A", {}}, {1, 2, 3}, error);
    ASSERT_TRUE(first) << error;
    EXPECT_NE(first->find("-" + std::to_string(::getpid()) + ".job"), std::string::npos) << *first;
    // What another process left under the names this one will take next.
    std::vector<std::string> planted;
    for (unsigned k = 1; k <= 3; ++k) {
        std::string next = *first;
        const size_t counter = next.find('-') + 1;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06u", unsigned(std::stoul(next.substr(counter, 6)) + k) % 1000000);
        next.replace(counter, 6, digits);
        std::ofstream(Spool() / next) << "another process's film";
        planted.push_back(next);
    }
    const auto second = vx::WriteSpooledJob(Spool(), {"", "P", "D", "A", {}}, {4, 5, 6}, error);
    ASSERT_TRUE(second) << error;
    for (const auto& name : planted) {
        EXPECT_NE(*second, name);
        std::ifstream in(Spool() / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another process's film") << name;
    }
}

// A Success is a film on disk: the N-ACTION is answered once the film is in
// the spool (or with its printer); one that neither can keep is refused.
TEST_F(FilmSpool, ASuccessIsAFilmOnDiskOrWithItsPrinter) {
    // The spool first, then the prints: a film the worker hands over and
    // removes meanwhile is found in one of them, perhaps in both, never in neither.
    const auto kept = [&] {
        const size_t spooled = vx::ListSpooledJobs(Spool()).size();
        return spooled + Prints().size();
    };
    const struct { const char* why; const char* prints; const char* spool; uint16_t status; size_t films; } cases[] = {
        {"printer and spool work", "", "", 0, 1},
        {"the printer fails: kept before the answer", "/dev/null/nowhere", "", 0, 1},
        {"the spool fails: printed before the answer", "", "/dev/null/spool", 0, 1},
        {"both fail: refused, nothing reported printed", "/dev/null/nowhere", "/dev/null/spool", 0xC602, 0},
    };
    for (const auto& c : cases) {
        vx::SetPrintDirectory(*c.prints ? c.prints : dir_.path().string());
        SetSpoolDirectory(*c.spool ? c.spool : Spool().c_str());
        const size_t before = kept();
        ComposeFourLevels();
        EXPECT_EQ(Serve(Request(0x0130, 9, kFilmBox, Box().uid, false)), c.status) << c.why;
        if (c.films == 0) {
            EXPECT_EQ(kept(), before) << c.why << ": nothing kept";
        } else {
            EXPECT_GE(kept() - before, c.films) << c.why << ": on disk when the answer came";
        }
        ASSERT_EQ(pvx::WaitForPrintJobs(30000), 0u);
        const auto events = Events();
        if (c.status) {
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
                // The spool's own reason first (on a full disk "No space left on device"), then the printer's.
                return e.code == FilmNotKept && e.text.rfind("spool: cannot create the folder /dev/null", 0) == 0 &&
                       e.text.find("; printer: cannot create the folder /dev/null/nowhere") != std::string::npos;
            })) << c.why << ": with why the spool could not keep it; seen: " << [&] {
                std::string texts;
                for (const auto& e : events) texts += std::to_string(e.code) + " " + e.text + " | ";
                return texts;
            }();
            EXPECT_FALSE(Has(events, FilmPrinted, 0)) << c.why;
            EXPECT_TRUE(Box().HasImages()) << c.why << ": the film box keeps its film for another N-ACTION";
        }
    }
    // Both work again: the film kept earlier is printed, and the same N-ACTION
    // now prints the film its film box kept.
    vx::SetPrintDirectory(dir_.path().string());
    SetSpoolDirectory(Spool().c_str());
    EXPECT_EQ(RetrySpooledJobs(), 1);
    EXPECT_EQ(Serve(Request(0x0130, 9, kFilmBox, Box().uid, false)), 0);
    ASSERT_EQ(pvx::WaitForPrintJobs(30000), 0u);
    EXPECT_TRUE(Has(Events(), FilmPrinted, 0));
}

}  // namespace

namespace {

using namespace test;

using FilmSpoolOrder = FilmSpool;

TEST_F(FilmSpoolOrder, AFilmWaitsBehindTheKeptFilmsOfItsPrinter) {
    const auto film = [&](uint8_t level) {
        FilmBox("STANDARD\\1,1");
        SetImage({64, 64}, Bytes(64 * 64, level));
        Action();
    };
    vx::SetPrintDirectory("/dev/null/nowhere");
    film(40);
    film(110);
    vx::SetPrintDirectory(dir_.path().string());  // the printer takes films again...
    film(170);                                    // ...but this one goes behind the two kept ones
    EXPECT_TRUE(Has(Events(), FilmSpooled, BehindKeptFilms));
    EXPECT_TRUE(Prints().empty());
    EXPECT_EQ(RetrySpooledJobs(), 3);
    auto prints = Prints();
    ASSERT_EQ(prints.size(), 3u);
    // In the order written: a job's name is its second, and jobs of the same
    // second get -2, -3, ... in turn (file times may be coarser than that).
    const auto order = [](const std::filesystem::path& p) {
        const std::string stem = p.stem().string();
        const size_t dash = stem.find('-', stem.find('-') + 1);
        return std::pair(stem.substr(0, dash), dash == std::string::npos ? 1 : std::stoi(stem.substr(dash + 1)));
    };
    std::sort(prints.begin(), prints.end(), [&](const auto& a, const auto& b) { return order(a) < order(b); });
    const int levels[] = {40, 110, 170};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(Rasterise(prints[i].string(), 50).At(206, 292), levels[i], 3) << "film " << i << " in its place";
}

}  // namespace
