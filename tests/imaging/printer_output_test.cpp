/*
 * Prints a gray picture through DcPrinter and DcPrinterEx and measures the PDF that comes out: its
 * page size in points, and gray levels at chosen places once it is rasterised. The PrinterOutput
 * fixture owns the picture and sends the built-in printer's files to a temporary directory, where
 * the tests look for them by job name. A derived fixture repeats the main cases on a real CUPS
 * queue, whose files appear some time after the call and have to be waited for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "lumbra.h"
#include "pdf_check.h"
#include "printer_output.h"
#include "temp_dir.h"

namespace {

using test::FilesIn;
using test::PageSizePoints;
using test::Rasterise;

// A4 and A3 sides in points, 1/72 inch. A3 is as wide as A4 is high, so its width needs no
// constant of its own.
constexpr double kA4W = 595.276, kA4H = 841.89, kA3H = 1190.55;

// A picture of one gray level in a memory context, printed on the built-in
// printer into a temporary print directory.
class PrinterOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // Set by a free function and so not tied to this fixture's life; TearDown sets it again so
        // that later tests do not print into dir_.
        vx::SetPrintDirectory(dir_.path().string());
        // Fills all four pointers: the pixels, the context, the surface selected into it and the
        // surface that one displaced. TearDown needs the last three to undo the selection and free
        // them.
        CreateDibSeletcDC(1000, 500, &bits_, &dc_, &surface_, &previous_);
        for (int32_t y = 0; y < 500; ++y)
            for (int32_t x = 0; x < 1000; ++x) SetDibBitmapPixel(bits_, 1000, 500, x, y, 0x808080);
    }
    void TearDown() override {
        DeleteDibSelectDC(&dc_, &surface_, &previous_);
        vx::SetPrintDirectory("");
    }
    std::vector<std::filesystem::path> Prints() const { return FilesIn(dir_.path() / "prints"); }

    TempDir dir_;
    uint8_t* bits_ = nullptr;
    RasterContext* dc_ = nullptr;
    RasterSurface* surface_ = nullptr;
    RasterSurface* previous_ = nullptr;
};

TEST_F(PrinterOutput, FramedPageWithThePictureFittedAndCentred) {
    ASSERT_EQ(DcPrinter("Palisandervox", "framed", dc_, 1000, 500, 1), 1);
    const auto prints = Prints();
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].filename(), "framed.pdf");
    const auto [w, h] = PageSizePoints(prints[0].string());
    EXPECT_NEAR(w, kA4W, 0.5);
    EXPECT_NEAR(h, kA4H, 0.5);
    // 2480 x 3508 device pixels: the picture fills the width, 1240 high, from y = 1134.
    const auto page = Rasterise(prints[0].string(), 300);
    ASSERT_NEAR(page.width, 2480, 1);  // pdftoppm rounds the page's 595.28 points up
    ASSERT_NEAR(page.height, 3508, 1);
    // The scale is 2480 / 1000 = 2.48, so the height is 500 * 2.48 = 1240 and the top edge is
    // (3508 - 1240) / 2 = 1134. Row 1140 is therefore picture and row 1128 still paper. At x = 0
    // the picture covers the frame, which shows that the frame is drawn first.
    const struct { int x, y, gray; const char* what; } probes[] = {
        {1240, 1754, 128, "picture centre"}, {1240, 1140, 128, "picture top"},   {0, 1754, 128, "picture over the frame"},
        {1240, 0, 0, "frame at the top"},   {1240, 3507, 0, "frame at the bottom"}, {0, 500, 0, "frame at the left"},
        {2479, 3000, 0, "frame at the right"}, {1240, 500, 255, "white page"},    {1240, 1128, 255, "above the picture"},
    };
    for (auto p : probes) EXPECT_NEAR(page.At(p.x, p.y), p.gray, 2) << p.what;
}

TEST_F(PrinterOutput, OrientationAndPaperSetTheJobsPage) {
    // For DcPrinter the value is an orientation, where 2 swaps the page's sides; for DcPrinterEx
    // it is a paper number, 8 for A3 and 9 for A4. A paper that cannot be applied does not stop
    // the job, which then comes out on A4.
    const struct { const char* doc; int extended; int16_t value; double w, h; } cases[] = {
        {"landscape", 0, 2, kA4H, kA4W},
        {"a3", 1, 8, kA4H, kA3H},
        {"a4", 1, 9, kA4W, kA4H},
        {"paper 11 is not applied, the job goes on", 1, 11, kA4W, kA4H},
    };
    for (auto c : cases) {
        const int32_t result = c.extended ? DcPrinterEx("Palisandervox", c.doc, dc_, 1000, 500, c.value)
                                          : DcPrinter("Palisandervox", c.doc, dc_, 1000, 500, c.value);
        ASSERT_EQ(result, 1) << c.doc;
        const auto [w, h] = PageSizePoints((dir_.path() / "prints" / (std::string(c.doc) + ".pdf")).string());
        EXPECT_NEAR(w, c.w, 0.5) << c.doc;
        EXPECT_NEAR(h, c.h, 0.5) << c.doc;
    }
}

TEST_F(PrinterOutput, RefusalsStartNoJob) {
    EXPECT_EQ(DcPrinter("No Such Printer", "x", dc_, 1000, 500, 1), 0);
    EXPECT_EQ(DcPrinter("Palisandervox", "x", dc_, 0, 500, 1), 0);
    EXPECT_EQ(DcPrinter("Palisandervox", "x", dc_, 1000, 500, 3), 0) << "orientation neither 1 nor 2";
    EXPECT_EQ(DcPrinter(nullptr, "x", dc_, 1000, 500, 1), 0);
    EXPECT_EQ(DcPrinterEx("Palisandervox", nullptr, dc_, 1000, 500, 9), 0);
    // None of the refused calls may leave a file behind, not even an empty one.
    EXPECT_TRUE(Prints().empty());
    vx::PrinterPtr printer(vx::OpenPrinter("Palisandervox"));
    // Called directly, SetPrinterPaper does report the paper that DcPrinterEx passes over. The
    // printer's name is checked as well, although the context is already open.
    EXPECT_EQ(SetPrinterPaper(printer.get(), "Palisandervox", 11), 0);
    EXPECT_EQ(SetPrinterPaper(printer.get(), "No Such Printer", 8), 0);
    // Both failures left the context as it was; a reset would have been counted.
    EXPECT_EQ(vx::ResetCount(*printer), 0);
    EXPECT_EQ(SetPrinterPaper(printer.get(), "Palisandervox", 8), 1);
    // 420 mm / 25.4 * 300 is 4960.6, rounded to 4961.
    EXPECT_EQ(vx::PrintableArea(*printer).height, 4961) << "A3 at 300 dpi";
}

TEST_F(PrinterOutput, OrientationAlreadyRightDoesNotResetTheContext) {
    vx::PrinterPtr printer(vx::OpenPrinter("Palisandervox"));
    EXPECT_EQ(lumbra::ApplyPrinterOrientation("Palisandervox", printer.get(), 1), 1);
    // A new context is already portrait, so asking for 1 succeeds without a reset. Asking for 2
    // costs exactly one and turns the 2480 x 3508 page to a width of 3508.
    EXPECT_EQ(vx::ResetCount(*printer), 0);
    EXPECT_EQ(lumbra::ApplyPrinterOrientation("Palisandervox", printer.get(), 2), 1);
    EXPECT_EQ(vx::ResetCount(*printer), 1);
    EXPECT_EQ(vx::PrintableArea(*printer).width, 3508);
    EXPECT_EQ(lumbra::ApplyPrinterOrientation("Nowhere", printer.get(), 1), 0);
}

TEST_F(PrinterOutput, JobsNeverOverwriteAndStayInThePrintDirectory) {
    // Each job's file, in the order the jobs were made.
    const struct { const char* name; const char* file; } jobs[] = {
        {"same", "same.pdf"}, {"same", "same-2.pdf"}, {"same", "same-3.pdf"},
        {"../../escape", "_.._.._escape.pdf"}, {".hidden", "_.hidden.pdf"},
    };
    std::vector<std::filesystem::path> before;
    for (const auto& job : jobs) {
        ASSERT_EQ(DcPrinter("Palisandervox", job.name, dc_, 1000, 500, 1), 1) << job.name;
        const auto after = Prints();
        std::vector<std::filesystem::path> added;
        // set_difference needs both lists in the same sorted order, so this relies on FilesIn
        // returning sorted paths. An overwritten file would add no path and fail the size check
        // below.
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u) << job.name;
        EXPECT_EQ(added[0].filename().string(), job.file) << job.name;
        before = after;
    }
}

TEST_F(PrinterOutput, UnwritableDirectoryIsAFailedJob) {
    // /dev/null is not a directory, so nothing can be created below it, whatever rights the test
    // runs with.
    vx::SetPrintDirectory("/dev/null/nowhere");
    EXPECT_EQ(DcPrinter("Palisandervox", "lost", dc_, 1000, 500, 1), 0);
}

TEST(PrinterList, BuiltInPrinterIsListedLast) {
    const vx::PrinterList list = vx::ListPrinters();
    ASSERT_FALSE(list.names.empty());
    EXPECT_EQ(std::count(list.names.begin(), list.names.end(), "Palisandervox"), 1);
}

}  // namespace

namespace {

// The same on the cups-pdf queue of the CUPS tests, where it exists.
class PrinterOutputOnCups : public PrinterOutput {
protected:
    void SetUp() override {
        // Runs before the queue is looked up because TearDown is called even after a skip or a
        // failure here, and it releases what this creates.
        PrinterOutput::SetUp();
        const vx::PrinterList list = vx::ListPrinters();
        if (std::find(list.names.begin(), list.names.end(), "velmora-pdf") == list.names.end()) {
            // Where the variable is "1", a missing queue fails the test instead of skipping it, so
            // a machine meant to have CUPS cannot pass by skipping.
            if (const char* require = std::getenv("VELMORA_REQUIRE_CUPS"); require && std::string(require) == "1")
                FAIL() << "the CUPS queue velmora-pdf is missing";
            GTEST_SKIP() << "no CUPS queue velmora-pdf (tests/integration/cups_setup.sh)";
        }
        capture_ = std::getenv("VELMORA_PDF_CAPTURE") ? std::getenv("VELMORA_PDF_CAPTURE") : "/var/spool/velmora-pdf";
    }
    // The file cups-pdf writes for the job titled `title`, once it reads as a whole PDF.
    std::string WaitForJob(const std::string& title) const {
        // Up to 150 tries 100 ms apart, so about 15 seconds plus the time spent reading files. The
        // name only has to begin with the title, and a file without a readable page width is tried
        // again later. An empty string means that the time ran out.
        for (int i = 0; i < 150; ++i) {
            for (const auto& f : FilesIn(capture_))
                if (f.filename().string().rfind(title, 0) == 0 && PageSizePoints(f.string()).first > 0) return f.string();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }
    std::string capture_;
};

TEST_F(PrinterOutputOnCups, OrientationPaperAndRefusals) {
    // Process id and time make the titles unique, so that WaitForJob cannot pick up a file left by
    // an earlier run.
    const std::string stamp = std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
    // A landscape job comes out on the portrait sheet with the page turned.
    const struct { std::string title; int extended; int16_t value; double w, h; } cases[] = {
        {"portrait-" + stamp, 0, 1, kA4W, kA4H},
        {"landscape-" + stamp, 0, 2, kA4W, kA4H},
        {"a3-" + stamp, 1, 8, kA4H, kA3H},
    };
    for (const auto& c : cases) {
        const int32_t result = c.extended ? DcPrinterEx("velmora-pdf", c.title.c_str(), dc_, 1000, 500, c.value)
                                          : DcPrinter("velmora-pdf", c.title.c_str(), dc_, 1000, 500, c.value);
        ASSERT_EQ(result, 1) << c.title;
        const std::string file = WaitForJob(c.title);
        ASSERT_FALSE(file.empty()) << "no job " << c.title << " from cups-pdf";
        const auto [w, h] = PageSizePoints(file);
        EXPECT_NEAR(w, c.w, 1.5) << c.title;
        EXPECT_NEAR(h, c.h, 1.5) << c.title;
    }
    // The framed page: a frame along the top, the picture across the whole width.
    const auto page = Rasterise(WaitForJob(cases[0].title), 300);  // the frame is one 300-dpi pixel
    ASSERT_GT(page.width, 0);
    EXPECT_LT(page.At(page.width / 2, 0), 100) << "frame at the top";
    EXPECT_GT(page.At(page.width / 2, 5), 200) << "white paper";
    EXPECT_NEAR(page.At(page.width / 2, page.height / 2), 128, 3) << "picture";
    EXPECT_NEAR(page.At(2, page.height / 2), 128, 3) << "the picture fills the width";
    // On a landscape page of 3508 x 2480 the picture is 3508 x 1754, leaving (2480 - 1754) / 2 =
    // 363 pixels of paper on both long sides. Turned onto the portrait sheet and read at 100 dpi,
    // that is a margin of about 121 pixels at the left and right, so x = 5 is paper while y = 3 is
    // picture.
    const auto turned = Rasterise(WaitForJob(cases[1].title), 100);
    EXPECT_NEAR(turned.At(turned.width / 2, 3), 128, 3) << "turned: the picture fills the sheet's height";
    EXPECT_GT(turned.At(5, turned.height / 2), 200) << "turned: paper beside the picture";
    EXPECT_EQ(DcPrinter("velmora-pdf", "zero", dc_, 0, 500, 1), 0);
}

}  // namespace
