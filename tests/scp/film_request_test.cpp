// Films printed as the modality asked, for AE titles that choose it, and
// exactly as before for the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "film_request.h"
#include "local_association.h"
#include "palisandervox.h"
#include "pdf_check.h"
#include "print_session.h"
#include "print_worker.h"
#include "printer.h"
#include "temp_dir.h"

namespace {

using namespace test;

class FilmAsRequested : public LocalAssociation {
protected:
    void SetUp() override {
        LocalAssociation::SetUp();
        a_.printerName = "Palisandervox";
        SetMainHwnd(&events_);
        vx::SetPrintDirectory(dir_.path().string());
    }
    void TearDown() override {
        SetMainHwnd(nullptr);
        vx::SetPrintDirectory("");
        ClearFilmChoices();
        LocalAssociation::TearDown();
    }
    // A film box with these attributes; the film session asked for `copies`.
    void Film(bool asRequested, const Bytes& attributes, const std::string& copies = "1 ") {
        a_.filmAsRequested = asRequested;
        Serve(Cat({Request(0x0140, 1, kFilmSession, "", true), DataSetPdus(El(T(0x2000, 0x10), Str(copies)))}));
        Serve(Cat({Request(0x0140, 2, kFilmBox, "", true),
                   DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\2,1")), attributes}))}));
    }
    // Prints, and gives FilmPrinted's value and the page of the job.
    std::pair<uint32_t, std::filesystem::path> Print() {
        Serve(Request(0x0130, 9, kFilmBox, Box().uid, false));
        EXPECT_EQ(pvx::WaitForPrintJobs(30000), 0u);
        uint32_t value = 0xFFFFFFFF;
        vx::EventMessage m;
        while (events_.TryTake(m))
            if (m.code == FilmPrinted) value = m.value;
        auto prints = FilesIn(dir_.path() / "prints");
        std::filesystem::path newest;
        for (auto& p : prints)
            if (newest.empty() || std::filesystem::last_write_time(p) >= std::filesystem::last_write_time(newest)) newest = p;
        std::filesystem::path kept = dir_.path() / ("job" + std::to_string(++jobs_) + ".pdf");
        std::filesystem::rename(newest, kept);
        return {value, kept};
    }

    vx::EventQueue events_;
    TempDir dir_;
    int jobs_ = 0;
};

TEST_F(FilmAsRequested, DensitiesAndPolarityOnThePage) {
    const struct { const char* why; Bytes attributes; std::string polarity; uint32_t separator, empty, image; } cases[] = {
        {"no densities asked", {}, "", 0, 0, Gray(77)},
        {"WHITE border, WHITE empty", Cat({El(T(0x2010, 0x100), Str("WHITE ")), El(T(0x2010, 0x110), Str("WHITE "))}), "",
         Gray(255), Gray(255), Gray(77)},
        {"BLACK border, density 20 empty: 255 x 10^-0.2", Cat({El(T(0x2010, 0x100), Str("BLACK ")), El(T(0x2010, 0x110), Str("20"))}),
         "", 0, Gray(161), Gray(77)},
        {"density 150 border: 255 x 10^-1.5", El(T(0x2010, 0x100), Str("150 ")), "", Gray(8), 0, Gray(77)},
        {"a malformed density is BLACK", El(T(0x2010, 0x100), Str("GRAY")), "", 0, 0, Gray(77)},
        {"REVERSE polarity", {}, "REVERSE", 0, 0, Gray(178)},
        {"NORMAL polarity", {}, "NORMAL", 0, 0, Gray(77)},
    };
    for (const bool asRequested : {false, true}) {
        for (const auto& c : cases) {
            Film(asRequested, c.attributes);
            ImageDescription image{4, 4};
            image.polarity = c.polarity;
            SetImage(image, Bytes(16, 77));
            ASSERT_TRUE(Compose());
            const std::string why = std::string(c.why) + (asRequested ? " (as requested)" : " (printer defaults)");
            // The printer defaults keep the Parts' page: black separators and empty cells. Polarity
            // is how the image must look, in both modes.
            EXPECT_EQ(Pixel(4, 0), asRequested ? c.separator : 0u) << why << ": the separator";
            EXPECT_EQ(Pixel(7, 2), asRequested ? c.empty : 0u) << why << ": the cell without an image";
            EXPECT_EQ(Pixel(1, 1), c.image) << why << ": the image";
        }
    }
}

TEST_F(FilmAsRequested, CopiesOrientationFilmSizeAndMagnificationOnTheJob) {
    SetMaxCopies(5);
    const struct { const char* why; std::string copies; Bytes attributes; uint32_t value; double width, height; bool smooth; } cases[] = {
        {"nothing asked: one portrait A4 copy, smooth", "1 ", {}, 1, 595.3, 841.9, true},
        {"2 copies, LANDSCAPE, A4", "2 ",
         Cat({El(T(0x2010, 0x40), Str("LANDSCAPE ")), El(T(0x2010, 0x50), Str("A4"))}), 2 | 0x100 | 11 << 16, 841.9, 595.3, true},
        {"A3, REPLICATE", "1 ", Cat({El(T(0x2010, 0x50), Str("A3")), El(T(0x2010, 0x60), Str("REPLICATE "))}),
         1 | 12 << 16, 841.9, 1190.6, false},
        {"14INX17IN on A2, NONE", "1 ", Cat({El(T(0x2010, 0x50), Str("14INX17IN ")), El(T(0x2010, 0x60), Str("NONE"))}),
         1 | 8 << 16, 1190.6, 1683.8, false},
        {"8INX10IN on Letter, CUBIC", "1 ", Cat({El(T(0x2010, 0x50), Str("8INX10IN")), El(T(0x2010, 0x60), Str("CUBIC "))}),
         1 | 1 << 16, 612, 792, true},
        {"an unknown film size: the default media", "1 ", El(T(0x2010, 0x50), Str("99INX99IN ")), 1, 595.3, 841.9, true},
        {"copies above the bound", "40", {}, 5, 595.3, 841.9, true},
        {"copies not a positive number", "-3", {}, 1, 595.3, 841.9, true},
        {"copies not a number", "TWO ", {}, 1, 595.3, 841.9, true},
    };
    for (const bool asRequested : {false, true}) {
        for (const auto& c : cases) {
            Film(asRequested, c.attributes, c.copies);
            SetImage({4, 4}, Bytes(16, 77));
            const auto [value, pdf] = Print();
            const std::string why = std::string(c.why) + (asRequested ? " (as requested)" : " (printer defaults)");
            EXPECT_EQ(value, asRequested ? c.value : 0u) << why << ": FilmPrinted's value";
            const auto [w, h] = PageSizePoints(pdf.string());
            EXPECT_NEAR(w, asRequested ? c.width : 595.3, 1) << why;
            EXPECT_NEAR(h, asRequested ? c.height : 841.9, 1) << why;
            std::ifstream in(pdf, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            const bool smooth = bytes.find("/Interpolate true") != std::string::npos;
            EXPECT_EQ(smooth, asRequested && c.smooth) << why << ": interpolation in the PDF";
        }
    }
    SetMaxCopies(10);
}

TEST(FilmRequestRules, DensityRuleAndCopies) {
    const struct { const char* text; uint8_t gray; } densities[] = {
        {"BLACK ", 0}, {"WHITE ", 255}, {"0", 255}, {"100 ", 26}, {"300 ", 0}, {"-5", 0}, {"", 0},
    };
    for (auto d : densities) {
        const std::string t = d.text;
        EXPECT_EQ(pvx::ParseDensity({reinterpret_cast<const uint8_t*>(t.data()), t.size()}), d.gray) << t;
    }
    const struct { const char* text; int copies; } copies[] = {{"3 ", 3}, {"0 ", 1}, {"", 1}, {"1.5 ", 1}, {"999999", 10}};
    for (auto c : copies) {
        const std::string t = c.text;
        EXPECT_EQ(pvx::ParseCopies({reinterpret_cast<const uint8_t*>(t.data()), t.size()}), c.copies) << t;
    }
}

}  // namespace

namespace {

using namespace test;

using FilmChoice = PrintSession;

TEST_F(FilmChoice, TheCalledAeTitleChoosesAtAssociation) {
    for (const bool asRequested : {false, true}) {
        SetFilmChoice("PRINTSCP", asRequested ? 1 : 0);
        ServedConnection c;
        Associate(c);
        const auto box = CreateFilmBox(c, "STANDARD\\1,1", El(T(0x2010, 0x40), Str("LANDSCAPE ")));
        ASSERT_EQ(box.imageBoxes.size(), 1u);
        Ask(c, Request(0x0120, 4, kGrayImageBox, box.imageBoxes[0], true), DataSetPdus(ImageBoxDataSet({4, 4}, Bytes(16, 9))));
        Ask(c, Request(0x0130, 3, kFilmBox, box.uid, false));
        c.Finish();
        const auto codes = EventCodes();
        const auto at = std::find(codes.begin(), codes.end(), FilmPrinted);
        ASSERT_NE(at, codes.end());
        EXPECT_EQ(EventValues()[size_t(at - codes.begin())], asRequested ? 1u | 0x100 : 0u);
        values_.clear();
    }
    ClearFilmChoices();
}

}  // namespace
