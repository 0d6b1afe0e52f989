#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "local_association.h"
#include "palisandervox.h"
#include "pdf_check.h"
#include "print_objects.h"
#include "print_worker.h"
#include "printer.h"
#include "temp_dir.h"

namespace {

using namespace test;

// A 2 x 2 film of four gray levels on the printer of table entry 0.
class FilmPrinting : public LocalAssociation {
protected:
    void SetUp() override {
        LocalAssociation::SetUp();
        SetPrinter("Palisandervox");
        SetMainHwnd(&events_);
        vx::SetPrintDirectory(dir_.path().string());
    }
    void TearDown() override {
        SetMainHwnd(nullptr);
        vx::SetPrintDirectory("");
        LocalAssociation::TearDown();
    }
    static void SetPrinter(const char* name) {
        PrinterTableWriteGuard guard;
        PrinterTable& t = *GetPrinterInfoList();
        std::memset(&t, 0, sizeof t);
        t.entryCount = 1;
        std::strcpy(t.entries[0].aeTitle, "PRINTSCP");
        std::strcpy(t.entries[0].printerName, name);
    }
    void ComposeFourLevels() {
        FilmBox("STANDARD\\2,2");
        for (uint8_t level : {40, 110, 170, 230}) SetImage({512, 512}, Bytes(512 * 512, level));
    }
    // The N-ACTION, and the job printed behind it.
    void Action() {
        Serve(Request(0x0130, 9, kFilmBox, "888.2.20130606.8.2", false));
        ASSERT_EQ(pvx::WaitForPrintJobs(30000), 0u);
    }
    int Printed() {
        int n = 0;
        vx::EventMessage m;
        while (events_.TryTake(m)) n += m.code == FilmPrinted;
        return n;
    }
    std::vector<std::filesystem::path> Prints() const { return FilesIn(dir_.path() / "prints"); }

    vx::EventQueue events_;
    TempDir dir_;
};

TEST_F(FilmPrinting, FilmIsPrintedFittedToThePageAndReleased) {
    ComposeFourLevels();
    Action();
    EXPECT_EQ(Printed(), 1);
    EXPECT_FALSE(a_.canvas.page.open()) << "the page is released after printing";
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

TEST_F(FilmPrinting, FilmWithoutImagesPrintsAnEmptyPage) {
    FilmBox("STANDARD\\1,1");
    Action();
    EXPECT_EQ(Printed(), 1);
    ASSERT_EQ(Prints().size(), 1u);
    EXPECT_EQ(Rasterise(Prints()[0].string(), 50).At(200, 200), 255);
}

TEST_F(FilmPrinting, AnEmptyFilmPrintedDoesNotHoldBackTheNextPage) {
    FilmBox("STANDARD\\1,1");
    Action();
    SetImage({4, 4}, Bytes(16, 200));
    Action();
    EXPECT_EQ(Printed(), 2) << "the page opened after the empty one prints too";
    const auto prints = Prints();
    ASSERT_EQ(prints.size(), 2u);
    std::vector<int> centres;
    for (const auto& p : prints) centres.push_back(Rasterise(p.string(), 50).At(200, 200));
    std::sort(centres.begin(), centres.end());
    EXPECT_NEAR(centres[0], 200, 2) << "the film with its image";
    EXPECT_EQ(centres[1], 255) << "the empty film";
}

TEST_F(FilmPrinting, JobNotTakenKeepsThePageForALaterAction) {
    ComposeFourLevels();
    SetPrinter("No Such Printer");
    Action();
    vx::SetPrintDirectory("/dev/null/nowhere");
    SetPrinter("Palisandervox");
    Action();
    EXPECT_EQ(Printed(), 0) << "no FilmPrinted for a printer that cannot be opened or a job not written";
    SetImage({512, 512}, Bytes(512 * 512, 99));  // counted; a fifth image has no cell
    EXPECT_TRUE(a_.canvas.page.open()) << "the page came back to its film box";
    vx::SetPrintDirectory(dir_.path().string());
    Action();
    EXPECT_EQ(Printed(), 1);
    EXPECT_EQ(Prints().size(), 1u);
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
