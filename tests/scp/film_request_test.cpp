// Films printed as the modality asked, for AE titles that choose it, and
// exactly as before for the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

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

// Fixture for films printed in both modes of a.session.filmAsRequested. A test calls Film() to
// create the film session and a two-cell film box, SetImage() to fill a cell, then either
// Compose() to look at pixels or one of the Print methods to get the PDF. The Print methods all go
// through PrintAnswered(), which moves the PDF away, so one test can print many films and look at
// them one by one.
class FilmAsRequested : public LocalAssociation {
protected:
    void SetUp() override {
        LocalAssociation::SetUp();
        AcceptFor("Palisandervox");
        SetMainHwnd(&events_);
        vx::SetPrintDirectory(dir_.path().string());
    }
    // Undoes SetUp before the members go: the event target is a pointer to events_ and the print
    // directory lies in dir_, so both settings are taken back while those objects still exist. The
    // film choices are cleared as well, since they are not part of the fixture and would reach the
    // next test.
    void TearDown() override {
        SetMainHwnd(nullptr);
        vx::SetPrintDirectory("");
        ClearFilmChoices();
        LocalAssociation::TearDown();
    }
    // A film box with these attributes; the film session asked for `copies`.
    void Film(bool asRequested, const Bytes& attributes, const std::string& copies = "1 ") {
        // The mode is set before the N-CREATEs, because their responses already depend on it: the
        // same LANDSCAPE is a Success as requested and a warning with the printer defaults.
        a_.session.filmAsRequested = asRequested;
        Serve(Cat({Request(0x0140, 1, kFilmSession, "", true), DataSetPdus(El(T(0x2000, 0x10), Str(copies)))}));
        // Two columns and one row: with a 4 x 4 image in the first cell the composed film is 4 + 1
        // + 4 pixels wide. Column 4 is the separator and columns 5 to 8 are the cell left empty,
        // which is where the tests probe (4, 0) and (7, 2).
        Serve(Cat({Request(0x0140, 2, kFilmBox, "", true),
                   DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\2,1")), attributes}))}));
    }
    // Prints, and gives FilmPrinted's value and the page of the job.
    std::pair<uint32_t, std::filesystem::path> Print() { return PrintAnswered().second; }
    // Prints, and gives the N-ACTION's status and the page of the job.
    std::pair<uint16_t, std::filesystem::path> PrintWithStatus() {
        auto [status, printed] = PrintAnswered();
        return {status, printed.second};
    }
    // Serves the N-ACTION of the last film box, waits for the job behind it, then collects what it
    // left: the events in the queue and the PDF in prints/. Gives the status, FilmPrinted's value
    // and the PDF's path after its move.
    std::pair<uint16_t, std::pair<uint32_t, std::filesystem::path>> PrintAnswered() {
        const uint16_t status = Serve(Request(0x0130, 9, kFilmBox, Box().uid, false));
        // The wait comes before the queue and the folder are read, since the job's events and file
        // may appear after the N-ACTION is answered.
        EXPECT_EQ(pvx::WaitForPrintJobs(30000), 0u);
        // Stands for no FilmPrinted event. Zero would not do, as 0 is the value expected of a film
        // printed with the printer defaults.
        uint32_t value = 0xFFFFFFFF;
        vx::EventMessage m;
        // Emptying the queue keeps this film's events from being taken for the next one's. If no
        // FilmAudit comes, auditedCopies_ keeps the number of the film before.
        while (events_.TryTake(m)) {
            if (m.code == FilmPrinted) value = m.value;
            if (m.code == FilmAudit) auditedCopies_ = m.value;
        }
        auto prints = FilesIn(dir_.path() / "prints");
        std::filesystem::path newest;
        // On equal write times the later path of the list wins. With no print at all the path
        // stays empty and the rename below throws, so a missing job cannot pass unnoticed.
        for (auto& p : prints)
            if (newest.empty() || std::filesystem::last_write_time(p) >= std::filesystem::last_write_time(newest)) newest = p;
        // Moved out of prints/ under a number of its own (job1.pdf, job2.pdf, ...), so that the
        // next call finds its own print there and the paths already given out stay readable.
        std::filesystem::path kept = dir_.path() / ("job" + std::to_string(++jobs_) + ".pdf");
        std::filesystem::rename(newest, kept);
        return {status, {value, kept}};
    }

    vx::EventQueue events_;
    TempDir dir_;
    int jobs_ = 0;
    uint32_t auditedCopies_ = 0;  // the copies the last film's audit line names
};

// Composes the film without printing it and reads three pixels: separator, empty cell, image. Each
// case runs in both modes. The densities asked count as requested and are ignored with the printer
// defaults, while the polarity changes the image in both.
TEST_F(FilmAsRequested, DensitiesAndPolarityOnThePage) {
    // Densities are in hundredths: 20 gives 255 x 10^-0.2 = 160.9, so 161, and 150 gives 255 x
    // 10^-1.5 = 8.06, so 8. REVERSE turns the gray value 77 into 255 - 77 = 178.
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
            // The printer defaults keep their page: black separators and empty cells. Polarity
            // is how the image must look, in both modes.
            EXPECT_EQ(Pixel(4, 0), asRequested ? c.separator : 0u) << why << ": the separator";
            EXPECT_EQ(Pixel(7, 2), asRequested ? c.empty : 0u) << why << ": the cell without an image";
            EXPECT_EQ(Pixel(1, 1), c.image) << why << ": the image";
        }
    }
}

// Prints each request in both modes and compares the event value, the audited copies, the page
// size in points and the interpolation flag in the PDF. With the printer defaults every case gives
// the same job: value 0, one copy, portrait A4, not smoothed.
TEST_F(FilmAsRequested, CopiesOrientationFilmSizeAndMagnificationOnTheJob) {
    // Lowered so that the 40 copies of the last case meet a bound the test itself has set. It is
    // put back to 10 at the end, the bound that later tests expect for 9999 copies.
    SetMaxCopies(5);
    // FilmPrinted's value packs the request: the copies in the low byte, 0x100 for landscape, and
    // the number of the film size from bit 16 up, 0 when none was asked or recognised. Two
    // landscape copies on A4 are 2 | 0x100 | 11 << 16 = 0xB0102.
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
        {"copies above the bound: the bound", "40", {}, 5, 595.3, 841.9, true},
    };
    for (const bool asRequested : {false, true}) {
        for (const auto& c : cases) {
            Film(asRequested, c.attributes, c.copies);
            SetImage({4, 4}, Bytes(16, 77));
            const auto [value, pdf] = Print();
            const std::string why = std::string(c.why) + (asRequested ? " (as requested)" : " (printer defaults)");
            EXPECT_EQ(value, asRequested ? c.value : 0u) << why << ": FilmPrinted's value";
            // The low byte of the expected value holds the copies after the bound, so for 40 asked
            // the audit line must name 5. With the printer defaults it must name 1 whatever was
            // asked.
            EXPECT_EQ(auditedCopies_, asRequested ? (c.value & 0xFF) : 1u) << why << ": the audit line's copies, those that print";
            const auto [w, h] = PageSizePoints(pdf.string());
            EXPECT_NEAR(w, asRequested ? c.width : 595.3, 1) << why;
            EXPECT_NEAR(h, asRequested ? c.height : 841.9, 1) << why;
            std::ifstream in(pdf, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            // Looked for in the raw bytes: the dictionary of a PDF image is plain text even where
            // its pixel data is compressed.
            const bool smooth = bytes.find("/Interpolate true") != std::string::npos;
            EXPECT_EQ(smooth, asRequested && c.smooth) << why << ": interpolation in the PDF";
        }
    }
    SetMaxCopies(10);
}

// What the responses name as used is what prints, in both modes: the copies
// the film session's response names, and the film box's orientation, film
// size, magnification and the densities of separators and empty cells, on
// the printed page. A value named other than it was sent is a warning
// (0x0116), and a value sent as it is named is Success.
TEST_F(FilmAsRequested, TheResponsesNameWhatPrints) {
    // Gives an element's value without the trailing spaces that pad it to an even length, so "A4"
    // and "WHITE " compare by their text. An absent element gives nullopt, which differs from an
    // element that is present and empty.
    const auto text = [](const std::map<uint32_t, Bytes>& elements, uint32_t tag) -> std::optional<std::string> {
        const auto it = elements.find(tag);
        if (it == elements.end()) return std::nullopt;
        std::string value(it->second.begin(), it->second.end());
        while (!value.empty() && value.back() == ' ') value.pop_back();
        return value;
    };
    // The two statuses are those expected with the printer defaults and as requested. A value that
    // happens to be the default, such as PORTRAIT, A4, REPLICATE or BLACK, is a Success in both
    // modes. Smoothing and trim boxes are followed in neither, so they warn in both.
    const struct { const char* why; std::string copies; Bytes attributes; uint16_t printerDefaults, asRequested; } cases[] = {
        {"nothing asked", "1 ", {}, 0, 0},
        {"3 copies", "3 ", {}, 0x0116, 0},
        {"LANDSCAPE", "1 ", El(T(0x2010, 0x40), Str("LANDSCAPE ")), 0x0116, 0},
        {"PORTRAIT", "1 ", El(T(0x2010, 0x40), Str("PORTRAIT")), 0, 0},
        {"14INX17IN", "1 ", El(T(0x2010, 0x50), Str("14INX17IN ")), 0x0116, 0},
        {"A4, the printer's paper", "1 ", El(T(0x2010, 0x50), Str("A4")), 0, 0},
        {"CUBIC", "1 ", El(T(0x2010, 0x60), Str("CUBIC ")), 0x0116, 0},
        {"REPLICATE", "1 ", El(T(0x2010, 0x60), Str("REPLICATE ")), 0, 0},
        {"a smoothing type", "1 ", El(T(0x2010, 0x80), Str("MEDIUM")), 0x0116, 0x0116},
        {"WHITE separators", "1 ", El(T(0x2010, 0x100), Str("WHITE ")), 0x0116, 0},
        {"separators of density 100", "1 ", El(T(0x2010, 0x100), Str("100 ")), 0x0116, 0},
        {"BLACK separators", "1 ", El(T(0x2010, 0x100), Str("BLACK ")), 0, 0},
        {"WHITE empty cells", "1 ", El(T(0x2010, 0x110), Str("WHITE ")), 0x0116, 0},
        {"a trim box", "1 ", El(T(0x2010, 0x140), Str("YES ")), 0x0116, 0x0116},
        {"no trim box", "1 ", El(T(0x2010, 0x140), Str("NO")), 0, 0},
    };
    for (const bool asRequested : {false, true}) {
        for (const auto& c : cases) {
            const std::string why = std::string(c.why) + (asRequested ? " (as requested)" : " (printer defaults)");
            a_.session.filmAsRequested = asRequested;
            const uint16_t sessionStatus =
                Serve(Cat({Request(0x0140, 1, kFilmSession, "", true), DataSetPdus(El(T(0x2000, 0x10), Str(c.copies)))}));
            // Read before the film box is created, so that the copies named here come from the
            // session's own response.
            const auto session = Elements(Fragment(response_));
            const uint16_t boxStatus = Serve(Cat({Request(0x0140, 2, kFilmBox, "", true),
                                                  DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\2,1")), c.attributes}))}));
            const auto box = Elements(Fragment(response_));
            // The statuses can be joined with OR because a case expects nothing but 0 or 0x0116:
            // the result is 0x0116 as soon as one of the two responses warns.
            EXPECT_EQ(sessionStatus | boxStatus, asRequested ? c.asRequested : c.printerDefaults) << why;
            // A warning exactly where a value is named other than it was sent.
            bool replaced = text(session, T(0x2000, 0x10)) != text(Elements(El(T(0x2000, 0x10), Str(c.copies))), T(0x2000, 0x10));
            // Puts the value sent through the same trimming as the value named, so padding alone
            // does not count as a replacement. An attribute that was sent but is missing from the
            // response does count, as nullopt differs from any text. This checks the warning
            // against the response itself, apart from the table above.
            for (const auto& [tag, value] : Elements(c.attributes)) replaced |= text(box, tag) != text({{tag, value}}, tag);
            EXPECT_EQ(sessionStatus | boxStatus, replaced ? 0x0116 : 0) << why << ": the warning says a value was replaced";

            SetImage({4, 4}, Bytes(16, 77));
            ASSERT_TRUE(Compose()) << why;
            // The density named for the separators is checked at (4, 0) and the one for empty
            // cells at (7, 2). The name is turned back into gray by the server's own rule, and a
            // density the response leaves out is taken as BLACK.
            for (const auto& [tag, x, y] : {std::tuple{T(0x2010, 0x100), 4, 0}, std::tuple{T(0x2010, 0x110), 7, 2}}) {
                const std::string named = text(box, tag).value_or("BLACK");
                uint8_t gray = 0;
                pvx::ParseDensity(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(named.data()), named.size()), gray);
                EXPECT_EQ(Pixel(x, y), Gray(gray)) << why << ": the density named, " << named;
            }
            // The composed page is let go once its pixels are checked, before the N-ACTION prints
            // the same film box.
            page_.Release();
            const auto [value, pdf] = Print();
            EXPECT_EQ(std::to_string(auditedCopies_), text(session, T(0x2000, 0x10)).value_or("")) << why << ": the copies named print";
            const auto [w, h] = PageSizePoints(pdf.string());
            EXPECT_EQ(w > h, text(box, T(0x2010, 0x40)) == "LANDSCAPE") << why << ": the orientation named";
            const std::string size = text(box, T(0x2010, 0x50)).value_or("A4");
            // An unknown size gives an index past the table, so this must hold before kFilmSizes
            // is indexed with it.
            ASSERT_LT(vx::FindFilmSize(size), vx::kFilmSizeCount) << why << ": " << size;
            const vx::FilmSize& paper = vx::kFilmSizes[vx::FindFilmSize(size)];
            // The table's sizes are in hundredths of a millimetre, 2540 to the inch, at 72 points
            // to the inch: 21000 / 2540 x 72 = 595.3 points for A4's width. The shorter side is
            // compared with the width, so the check holds for portrait and landscape alike.
            EXPECT_NEAR(std::min(w, h), paper.width / 2540.0 * 72, 1) << why << ": the paper of " << size;
            EXPECT_NEAR(std::max(w, h), paper.length / 2540.0 * 72, 1) << why << ": the paper of " << size;
            std::ifstream in(pdf, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            const std::string magnification = text(box, T(0x2010, 0x60)).value_or("");
            EXPECT_EQ(bytes.find("/Interpolate true") != std::string::npos, magnification == "BILINEAR" || magnification == "CUBIC")
                << why << ": the magnification named, " << magnification;
        }
    }
}

// Max Density outside the printer's range prints at its end, and is
// answered so (0xB605) with the value used, at N-CREATE and N-SET.
TEST_F(FilmAsRequested, ADensityOutsideThePrintersRangeIsItsEnd) {
    // Created first because the film boxes below refer to it by its UID. The density range shows
    // in the pixels through this LUT, which is what lets the test compare prints made with
    // different densities.
    ASSERT_EQ(CreateLut("1.5.2", El(T(0x2050, 0x20), Str("LIN OD"))), 0);
    a_.session.filmAsRequested = true;
    ASSERT_EQ(Serve(Cat({Request(0x0140, 1, kFilmSession, "", true), DataSetPdus({})})), 0);
    // Creates a film box with this Max Density, in hundredths of OD (400 is 4.00), checks the
    // status and the density named, and gives the four composed pixels. Two calls with equal
    // results have printed the same densities.
    const auto printed = [&](uint16_t maxDensity, uint16_t status, uint16_t named) {
        EXPECT_EQ(Serve(Cat({Request(0x0140, 2, kFilmBox, "", true),
                             DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), El(T(0x2010, 0x130), U16(maxDensity)),
                                              LutReference("1.5.2")}))})),
                  status)
            << maxDensity;
        EXPECT_EQ(Elements(Fragment(response_)).at(T(0x2010, 0x130)), U16(named)) << maxDensity;
        SetImage({2, 2}, Bytes{0, 100, 200, 255});
        EXPECT_TRUE(Compose());
        // The pixels are copied out before the page is released, so the results of several calls
        // can be compared afterwards.
        const std::vector<uint32_t> pixels = {Pixel(0, 0), Pixel(1, 0), Pixel(0, 1), Pixel(1, 1)};
        page_.Release();
        return pixels;
    };
    const auto at400 = printed(400, 0, 400);
    EXPECT_EQ(printed(9999, 0xB605, 400), at400) << "9999: printed at 4.00 OD";
    // Without this the comparison above could pass merely because Max Density had no effect at
    // all.
    EXPECT_NE(printed(300, 0, 300), at400) << "the densities change the print";
    // An N-SET says it too, with the value used.
    EXPECT_EQ(Serve(Cat({Request(0x0120, 3, kFilmBox, Box().uid, true), DataSetPdus(El(T(0x2010, 0x130), U16(5000)))})), 0xB605);
    // The whole map is compared: the response names the density used and no other attribute of the
    // film box.
    EXPECT_EQ(Elements(Fragment(response_)), (std::map<uint32_t, Bytes>{{T(0x2010, 0x130), U16(400)}}));
}

// Every N-SET warning names the values used, and only those it set.
TEST_F(FilmAsRequested, NSetWarningsNameTheValuesUsed) {
    SetMaxCopies(10);
    // The flag session chooses whether the N-SET goes to the film session or to the film box. The
    // last column is the complete data set expected, padding included: once one value is replaced,
    // those taken as sent are named too, as LABEL and the Trim of NO are here.
    const struct { const char* why; bool asRequested; bool session; Bytes set; std::map<uint32_t, Bytes> said; } cases[] = {
        {"12 copies: the bound", true, true, El(T(0x2000, 0x10), Str("12")), {{T(0x2000, 0x10), Str("10")}}},
        {"12 copies: one, where the printer's defaults hold", false, true, El(T(0x2000, 0x10), Str("12")), {{T(0x2000, 0x10), Str("1 ")}}},
        {"a label with the copies", true, true, Cat({El(T(0x2000, 0x10), Str("12")), El(T(0x2000, 0x50), Str("LABEL "))}),
         {{T(0x2000, 0x10), Str("10")}, {T(0x2000, 0x50), Str("LABEL ")}}},
        {"Magnification Type BOGUS", true, false, El(T(0x2010, 0x60), Str("BOGUS ")), {{T(0x2010, 0x60), Str("BILINEAR")}}},
        {"LANDSCAPE where the printer's defaults hold", false, false,
         Cat({El(T(0x2010, 0x40), Str("LANDSCAPE ")), El(T(0x2010, 0x140), Str("NO"))}),
         {{T(0x2010, 0x40), Str("PORTRAIT")}, {T(0x2010, 0x140), Str("NO")}}},
    };
    for (const auto& c : cases) {
        Film(c.asRequested, {});
        const std::string uid = c.session ? a_.session.objects.session->uid : Box().uid;
        // A response without a data set leaves response_ as it was, so it is emptied first:
        // otherwise the data set from creating the film could be taken for the N-SET's.
        response_.clear();
        EXPECT_EQ(Serve(Cat({Request(0x0120, 3, c.session ? kFilmSession : kFilmBox, uid, true), DataSetPdus(c.set)})), 0x0116)
            << c.why;
        EXPECT_EQ(Elements(Fragment(response_)), c.said) << c.why;
    }
}

// An N-SET changes the attributes it carries and nothing else: the film
// keeps its size, orientation, magnification and densities (PS3.4 H.4.2.2.2).
TEST_F(FilmAsRequested, AFilmBoxNSetChangesOnlyWhatItCarries) {
    // All four differ from what a film gets when nothing is asked (portrait, A4, smoothed, black
    // empty cells), so an N-SET that reset any of them to its default would show in the checks
    // below.
    const Bytes asked = Cat({El(T(0x2010, 0x40), Str("LANDSCAPE ")), El(T(0x2010, 0x50), Str("8_5INX11IN")),
                             El(T(0x2010, 0x60), Str("REPLICATE ")), El(T(0x2010, 0x110), Str("WHITE "))});
    const struct { const char* why; Bytes set; } sets[] = {
        {"Trim alone", El(T(0x2010, 0x140), Str("NO"))},
        {"Max Density alone", El(T(0x2010, 0x130), U16(250))},
        {"nothing", {}},
    };
    for (const auto& c : sets) {
        Film(true, asked);
        ASSERT_EQ(Serve(Cat({Request(0x0120, 3, kFilmBox, Box().uid, true), DataSetPdus(c.set)})), 0) << c.why;
        SetImage({4, 4}, Bytes(16, 77));
        ASSERT_TRUE(Compose());
        EXPECT_EQ(Pixel(7, 2), Gray(255)) << c.why << ": the empty cell stays WHITE";
        page_.Release();
        const auto [value, pdf] = Print();
        // One copy, landscape, film size number 2: 1 + 256 + 2 x 65536 = 131329.
        EXPECT_EQ(value, 1u | 0x100 | 2 << 16) << c.why << ": one copy, landscape, Letter";
        const auto [w, h] = PageSizePoints(pdf.string());
        EXPECT_NEAR(w, 792, 1) << c.why;
        EXPECT_NEAR(h, 612, 1) << c.why;
        std::ifstream in(pdf, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(bytes.find("/Interpolate false"), std::string::npos) << c.why << ": still REPLICATE";
    }
}

// Values that cannot mean anything are refused (0x0106) and change nothing;
// a value replaced by the one used is a warning (0x0116), with the value used
// in the response; N-ACTION asks for Print (1) or is refused (0x0123).
TEST_F(FilmAsRequested, BadValuesAreRefusedOrReplacedWithAWarning) {
    // The command column tells which object gets the data set: 0x0140 the film session, 0x0141 the
    // film box. It is a mark within this table, as both are created with a request of 0x0140. An
    // echoed tag of 0 means that the response is not looked at.
    const struct { const char* why; uint16_t command; Bytes dataSet; uint16_t status; uint32_t echoed; std::string value; } cases[] = {
        {"Number of Copies 0", 0x0140, El(T(0x2000, 0x10), Str("0 ")), 0x0106, 0, ""},
        {"Number of Copies -1", 0x0140, El(T(0x2000, 0x10), Str("-1")), 0x0106, 0, ""},
        {"Number of Copies abc", 0x0140, El(T(0x2000, 0x10), Str("abc ")), 0x0106, 0, ""},
        {"Number of Copies 9999: the bound", 0x0140, El(T(0x2000, 0x10), Str("9999")), 0x0116, T(0x2000, 0x10), "10"},
        {"Film Orientation SIDEWAYS", 0x0141, El(T(0x2010, 0x40), Str("SIDEWAYS")), 0x0106, 0, ""},
        {"Trim MAYBE", 0x0141, El(T(0x2010, 0x140), Str("MAYBE ")), 0x0106, 0, ""},
        {"Empty Image Density -5", 0x0141, El(T(0x2010, 0x110), Str("-5")), 0x0106, 0, ""},
        {"Min Density above Max Density", 0x0141, Cat({El(T(0x2010, 0x120), U16(200)), El(T(0x2010, 0x130), U16(100))}), 0x0106, 0, ""},
        {"Magnification Type BOGUS: the default", 0x0141, El(T(0x2010, 0x60), Str("BOGUS ")), 0x0116, T(0x2010, 0x60), "BILINEAR"},
        {"Border Density RED: BLACK", 0x0141, El(T(0x2010, 0x100), Str("RED ")), 0x0116, T(0x2010, 0x100), "BLACK"},
        {"Film Size ID FOO: the printer's paper", 0x0141, El(T(0x2010, 0x50), Str("FOO ")), 0x0116, T(0x2010, 0x50), "A4"},
        {"Smoothing Type WHATEVER: no such smoothing here, none named", 0x0141, El(T(0x2010, 0x80), Str("WHATEVER")), 0x0116,
         T(0x2010, 0x80), ""},
    };
    a_.session.filmAsRequested = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Every case starts with a new film session. It carries the case's data set if the case is
        // about the session, and is otherwise empty and must succeed, so that the film box after
        // it is what gets the status.
        ASSERT_EQ(Serve(Cat({Request(0x0140, 1, kFilmSession, "", true), DataSetPdus(c.command == 0x0140 ? c.dataSet : Bytes{})})),
                  c.command == 0x0140 ? c.status : 0);
        if (c.command == 0x0141) {
            EXPECT_EQ(Serve(Cat({Request(0x0140, 2, kFilmBox, "", true),
                                 DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), c.dataSet}))})),
                      c.status);
        }
        if (c.echoed != 0) {
            const auto echoed = Elements(Fragment(response_));
            ASSERT_EQ(echoed.count(c.echoed), 1u);
            const std::string value(echoed.at(c.echoed).begin(), echoed.at(c.echoed).end());
            // Compares the beginning of the value, so that padding does not matter: "BLACK " is
            // cut to 5 characters. For an expected empty value 1 character is still taken, so any
            // text in its place would fail instead of being cut to nothing.
            EXPECT_EQ(value.substr(0, std::max<size_t>(c.value.size(), 1)), c.value) << "the value used";
        }
    }
    // Refused values change nothing: an N-SET of a bad value leaves the film box as it was.
    ASSERT_EQ(Serve(Cat({Request(0x0140, 2, kFilmBox, "", true),
                         DataSetPdus(Cat({El(T(0x2010, 0x10), Str("STANDARD\\1,1")), El(T(0x2010, 0x40), Str("LANDSCAPE "))}))})),
              0);
    // PORTRAIT is valid and comes before the bad Trim. The N-SET must check all its values before
    // it stores one, or the film would have turned to portrait although the request was refused.
    EXPECT_EQ(Serve(Cat({Request(0x0120, 3, kFilmBox, Box().uid, true),
                         DataSetPdus(Cat({El(T(0x2010, 0x40), Str("PORTRAIT")), El(T(0x2010, 0x140), Str("MAYBE "))}))})),
              0x0106);
    EXPECT_TRUE(Box().request.landscape) << "not half applied";
    // The film box gets an image first, so that the refusal of Action Type ID 2 cannot come from a
    // film with nothing to print.
    SetImage({4, 4}, Bytes(16, 77));
    Bytes action = Request(0x0130, 9, kFilmBox, Box().uid, false);
    EXPECT_EQ(Serve(Request(0x0130, 9, kFilmBox, Box().uid, false, 1, 2)), 0x0123) << "Action Type ID 2";
    EXPECT_TRUE(FilesIn(dir_.path() / "prints").empty()) << "nothing printed";
    EXPECT_EQ(Serve(action), 0) << "Action Type ID 1";
}

// One film session per association: a second one may not take away a film
// the first still holds unprinted (PS3.4 H.4.1).
TEST_F(FilmAsRequested, ASecondFilmSessionDoesNotDropAnUnprintedFilm) {
    Film(false, {});
    SetImage({4, 4}, Bytes(16, 77));
    EXPECT_EQ(Serve(Cat({Request(0x0140, 5, kFilmSession, "", true), DataSetPdus({})})), 0x0213);
    EXPECT_TRUE(Box().HasImages()) << "the film is still there";
    // Printing is what frees the association for another session: the N-CREATE refused with 0x0213
    // above is accepted after this.
    const auto printed = Print();
    EXPECT_EQ(printed.first, 0u) << "and prints";
    EXPECT_EQ(Serve(Cat({Request(0x0140, 6, kFilmSession, "", true), DataSetPdus({})})), 0) << "once printed, a new session";
}

// What an image box asks of its own print is followed where the film is
// printed as requested; what is not followed, or replaced by the value used,
// is a warning (0x0116) and the image kept; a value that cannot mean anything
// is refused (0x0106) and changes nothing.
TEST_F(FilmAsRequested, WhatAnImageBoxAsksOfItsOwnPrint) {
    // The response names what is used of what was asked (printer defaults, as requested): the
    // magnification, the size followed or none, no smoothing type; nothing where nothing was asked.
    using Said = std::map<uint32_t, std::string>;
    const uint32_t magnification = T(0x2010, 0x60), smoothing = T(0x2010, 0x80), size = T(0x2020, 0x30);
    // said holds the response expected in each mode, printer defaults first. An empty map means no
    // data set at all, while a tag with an empty value means that the attribute is named as not
    // used. Values are compared with their padding, as in "REPLICATE " and "100 ".
    const struct { const char* why; Bytes own; uint16_t printerDefaults, asRequested; Said said[2]; } cases[] = {
        {"nothing of its own", {}, 0, 0, {{}, {}}},
        {"BILINEAR: the smoothing of the film as requested", El(T(0x2010, 0x60), Str("BILINEAR")), 0x0116, 0,
         {{{magnification, "REPLICATE "}}, {{magnification, "BILINEAR"}}}},
        {"REPLICATE: the printer defaults' sharp film, its own as requested", El(T(0x2010, 0x60), Str("REPLICATE ")), 0, 0,
         {{{magnification, "REPLICATE "}}, {{magnification, "REPLICATE "}}}},
        {"an unknown magnification: the film's", El(T(0x2010, 0x60), Str("BOGUS ")), 0x0116, 0x0116,
         {{{magnification, "REPLICATE "}}, {{magnification, "BILINEAR"}}}},
        {"a smoothing type: none here", El(T(0x2010, 0x80), Str("MEDIUM")), 0x0116, 0x0116, {{{smoothing, ""}}, {{smoothing, ""}}}},
        {"a requested image size", El(T(0x2020, 0x30), Str("100 ")), 0x0116, 0, {{{size, ""}}, {{size, "100 "}}}},
        {"an empty requested image size", El(T(0x2020, 0x30), Str("")), 0, 0, {{}, {}}},
        {"a requested image size of no number", El(T(0x2020, 0x30), Str("WIDE")), 0x0106, 0x0106, {{}, {}}},
        {"a requested image size of 0 mm", El(T(0x2020, 0x30), Str("0 ")), 0x0106, 0x0106, {{}, {}}},
        {"a negative requested image size", El(T(0x2020, 0x30), Str("-40 ")), 0x0106, 0x0106, {{}, {}}},
    };
    for (const bool asRequested : {false, true}) {
        for (const auto& c : cases) {
            const std::string why = std::string(c.why) + (asRequested ? " (as requested)" : " (printer defaults)");
            const uint16_t expected = asRequested ? c.asRequested : c.printerDefaults;
            Film(asRequested, {});
            const Bytes dataSet = Cat({c.own, ImageBoxDataSet({4, 4}, Bytes(16, 77))});
            // Kept because a response without a data set leaves response_ untouched: equality with
            // this copy is how the test sees that nothing was named.
            const Bytes before = response_;
            EXPECT_EQ(Serve(Cat({Request(0x0120, 2, kGrayImageBox, ImageBox(0), true), DataSetPdus(dataSet)})), expected) << why;
            const Said& said = c.said[asRequested ? 1 : 0];
            if (said.empty()) {
                EXPECT_EQ(response_, before) << why << ": no data set in the response";
            } else {
                Said named;
                for (const auto& [tag, value] : Elements(Fragment(response_))) named[tag] = std::string(value.begin(), value.end());
                EXPECT_EQ(named, said) << why;
            }
            // A refused N-SET must not keep the pixels it carried either. With no image in the
            // film box there is nothing to print, so the case ends here.
            if (expected == 0x0106) {
                EXPECT_FALSE(Box().HasImages()) << why << ": nothing kept";
                continue;
            }
            EXPECT_TRUE(Box().HasImages()) << why << ": kept";
            // Printed so that the next case can begin: a film still waiting would make the server
            // refuse the new film session with 0x0213.
            Print();
        }
    }
}

// Requested Image Size is the image's width in mm on the paper, where the
// film is printed as requested; larger than its cell, the image fills the
// cell and the N-ACTION says it was demagnified (0xB604).
TEST_F(FilmAsRequested, ARequestedImageSizeIsItsWidthOnThePaper) {
    constexpr int kDpi = 100;
    // The width in mm of the gray image on the printed page, along the page's middle row.
    const auto printedWidth = [&](bool asRequested, const std::string& size, uint16_t setStatus, uint16_t actionStatus) {
        Film(asRequested, El(T(0x2010, 0x60), Str("REPLICATE ")));  // sharp edges to measure
        const Bytes own = size.empty() ? Bytes{} : El(T(0x2020, 0x30), Str(size));
        EXPECT_EQ(Serve(Cat({Request(0x0120, 2, kGrayImageBox, ImageBox(0), true),
                             DataSetPdus(Cat({own, ImageBoxDataSet({8, 8}, Bytes(64, 77))}))})),
                  setStatus)
            << size;
        const auto [status, pdf] = PrintWithStatus();
        EXPECT_EQ(status, actionStatus) << size;
        const GrayPage page = Rasterise(pdf.string(), kDpi);
        int gray = 0;
        // Counts the pixels within 12 of the image's gray, 77. White paper at 255 and the black
        // separator and empty cell at 0 lie far outside, so the count is the image's width.
        for (int x = 0; x < page.width; ++x) gray += std::abs(page.At(x, page.height / 2) - 77) <= 12;
        // One pixel at 100 dpi is 0.254 mm: an image 50 mm wide gives about 197 pixels, and 197 x
        // 0.254 = 50.04. The tolerance of 1 mm in the checks is thus about 4 pixels.
        return gray * 25.4 / kDpi;
    };
    // The width of an image with no size of its own is measured, not calculated, and serves as the
    // reference for the cases that must fall back to filling the cell. It has to be above 60 mm
    // for the 50 mm image to be clearly narrower.
    const double cell = printedWidth(true, "", 0, 0);
    ASSERT_GT(cell, 60) << "an image that fills its cell of an A4 film of two";
    EXPECT_NEAR(printedWidth(true, "50", 0, 0), 50, 1) << "50 mm asked, as requested";
    EXPECT_NEAR(printedWidth(true, "32.5 ", 0, 0), 32.5, 1) << "a decimal width";
    EXPECT_NEAR(printedWidth(true, "900 ", 0, 0xB604), cell, 1) << "larger than its cell: fitted, and said";
    EXPECT_NEAR(printedWidth(false, "50", 0x0116, 0), cell, 1) << "printer defaults: the cell, and said";
}

// An image box's own Magnification Type, as requested: its image sharp or
// smooth on the paper whatever its neighbour's film magnification.
TEST_F(FilmAsRequested, AnImageBoxHasAMagnificationOfItsOwn) {
    Bytes checker(16 * 16);
    // Black where row plus column is even, white where it is odd: pixel 0 is black, 1 and 16 are
    // white, 17 is black. Neighbours differ everywhere, so smoothing makes grays all over the
    // image, while a sharp print has next to none.
    for (size_t i = 0; i < checker.size(); ++i) checker[i] = (i / 16 + i % 16) % 2 ? 255 : 0;
    // Pixels of the left and the right image on the printed page that are
    // neither black nor white: a smoothed image's (magnified far more than
    // 4 times, where a sharp one's pixels stay whole).
    const auto blends = [&](const Bytes& film, const Bytes& left, const Bytes& right) {
        Film(true, film);
        // Both UIDs are taken before the first N-SET, whose response can carry a data set of its
        // own.
        const std::string boxes[2] = {ImageBox(0), ImageBox(1)};  // named by the film box's response
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(Serve(Cat({Request(0x0120, 2, kGrayImageBox, boxes[i], true),
                                 DataSetPdus(Cat({i == 0 ? left : right, ImageBoxDataSet({16, 16}, checker)}))})),
                      0);
        // At 50 dpi an A4 page is about 413 pixels wide and the film 16 + 1 + 16 = 33, so an image
        // pixel covers some 12 device pixels.
        const GrayPage page = Rasterise(Print().second.string(), 50);
        std::pair<int, int> counts{0, 0};
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                if (page.At(x, y) <= 40 || page.At(x, y) >= 215) continue;
                // The middle tenth of the width is left out, so that grays around the separator
                // count for neither image.
                if (x < page.width * 45 / 100) ++counts.first;
                if (x > page.width * 55 / 100) ++counts.second;
            }
        return counts;
    };
    const Bytes replicate = El(T(0x2010, 0x60), Str("REPLICATE ")), bilinear = El(T(0x2010, 0x60), Str("BILINEAR"));
    // The reference: both images smoothed by the film's own default. The later counts are judged
    // against it, below a twentieth for a sharp image and above half for a smooth one, so no exact
    // number of gray pixels has to be known.
    const auto smooth = blends({}, {}, {});
    ASSERT_GT(smooth.first, 1000) << "the film smoothed: both images";
    ASSERT_GT(smooth.second, 1000);
    const auto left = blends({}, replicate, {});
    EXPECT_LT(left.first, smooth.first / 20) << "the left image sharp of its own";
    EXPECT_GT(left.second, smooth.second / 2) << "its neighbour smoothed as its film";
    const auto right = blends(replicate, {}, bilinear);
    EXPECT_LT(right.first, smooth.first / 20) << "a sharp film";
    EXPECT_GT(right.second, smooth.second / 2) << "with a smoothed image of its own";
}

// Images far thinner than the page is wide print as a line a device pixel
// across at least, their pixels where they lie: black on the left half,
// mid-gray on the right (top and bottom for a tall one).
TEST_F(FilmAsRequested, ThinImagesPrintTheirPixels) {
    const struct { uint16_t rows, columns; } thin[] = {{1, 2551}, {1, 4097}, {2, 4097}, {1, 65535}, {4097, 1}};
    for (const auto& t : thin) {
        const std::string why = std::to_string(t.rows) + " x " + std::to_string(t.columns);
        Film(false, {});
        const bool wide = t.columns > t.rows;
        Bytes pixels(size_t(t.rows) * t.columns);
        // A wide image is split by column (i % columns), a tall one by row (i / columns). For 1 x
        // 2551 the half is 2551 / 2 = 1275, so columns 0 to 1274 are black and the rest are 128.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (wide ? i % t.columns < t.columns / 2u : i / t.columns < t.rows / 2u) ? 0 : 128;
        ASSERT_EQ(SetImage({t.rows, t.columns}, pixels), 0) << why;
        const auto [status, pdf] = PrintWithStatus();
        ASSERT_EQ(status, 0) << why;
        const GrayPage page = Rasterise(pdf.string(), 600);
        ASSERT_GT(page.width, 0) << why;
        // The image lies in the left cell of the two: along its middle line
        // (a row for a wide image, a column for a tall one) black, then gray.
        int black = 0, gray = 0;
        if (wide) {
            for (int y = 0; y < page.height; ++y) {
                int b = 0, g = 0;
                // Stays in the left half of the page, since the empty right cell is black and
                // would be counted too. The gray range of 91 to 199 leaves out both the black half
                // and the white paper.
                for (int x = 0; x < page.width / 2; ++x) b += page.At(x, y) < 60, g += page.At(x, y) > 90 && page.At(x, y) < 200;
                // The best row is kept, so the test need not work out where on the page a line so
                // thin falls.
                black = std::max(black, b), gray = std::max(gray, g);
            }
            // At 600 dpi the left half of A4 is about 2480 pixels, of which the black half should
            // fill some 1240. The bound is 2480 x 4 / 10 = 992, which leaves room for the edges.
            EXPECT_GT(black, page.width / 2 * 4 / 10) << why << ": the black half along a row";
            EXPECT_GT(gray, page.width / 2 * 3 / 10) << why << ": the gray half along a row";
        } else {
            for (int x = 0; x < page.width / 2; ++x) {
                int b = 0, g = 0;
                for (int y = 0; y < page.height; ++y) b += page.At(x, y) < 60, g += page.At(x, y) > 90 && page.At(x, y) < 200;
                black = std::max(black, b), gray = std::max(gray, g);
            }
            EXPECT_GT(black, page.height * 3 / 10) << why << ": the black half down a column";
            EXPECT_GT(gray, page.height * 2 / 10) << why << ": the gray half down a column";
        }
    }
}

// Calls the two parsers directly, without an association. Both tell three outcomes apart: taken as
// sent, replaced by a value that is used instead, or refused, in which case the output is not
// looked at.
TEST(FilmRequestRules, DensityRuleAndCopies) {
    using pvx::Taken;
    // The span does not own its text. Called with a char pointer, the string is a temporary that
    // lives until the end of the whole expression, so the result must be used within the same call
    // and not stored.
    const auto bytes = [](const std::string& t) { return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()); };
    // Density 100 is 255 x 10^-1 = 25.5, rounded to 26, and 300 is 0.255, rounded to 0. An empty
    // text counts as replaced by black, not as sent.
    const struct { const char* text; Taken taken; uint8_t gray; } densities[] = {
        {"BLACK ", Taken::AsSent, 0}, {"WHITE ", Taken::AsSent, 255}, {"0", Taken::AsSent, 255}, {"100 ", Taken::AsSent, 26},
        {"300 ", Taken::AsSent, 0},   {"-5", Taken::Refused, 0},      {"RED ", Taken::Replaced, 0}, {"", Taken::Replaced, 0},
    };
    for (auto d : densities) {
        // Starts at a value that no case expects, so a parser that reports success without setting
        // the gray is found out.
        uint8_t gray = 77;
        EXPECT_EQ(pvx::ParseDensity(bytes(d.text), gray), d.taken) << d.text;
        if (d.taken != Taken::Refused) {
            EXPECT_EQ(gray, d.gray) << d.text;
        }
    }
    // An empty text means one copy and counts as sent. 999999999999 does not fit in 32 bits, yet
    // must end at the bound of 10 like 9999 does, neither wrapping round nor being refused.
    const struct { const char* text; Taken taken; int copies; } copies[] = {
        {"3 ", Taken::AsSent, 3},     {"", Taken::AsSent, 1},       {"0 ", Taken::Refused, 0},  {"-1", Taken::Refused, 0},
        {"abc ", Taken::Refused, 0},  {"1.5 ", Taken::Refused, 0},  {"9999", Taken::Replaced, 10}, {"999999999999", Taken::Replaced, 10},
    };
    for (auto c : copies) {
        int n = 0;
        EXPECT_EQ(pvx::ParseCopies(bytes(c.text), n), c.taken) << c.text;
        if (c.taken != Taken::Refused) {
            EXPECT_EQ(n, c.copies) << c.text;
        }
    }
}

}  // namespace

namespace {

using namespace test;

using FilmChoice = PrintSession;

// Goes through a real association rather than setting the session's flag: the choice stored for
// the called AE title must decide whether the film box's LANDSCAPE reaches the job.
TEST_F(FilmChoice, TheCalledAeTitleChoosesAtAssociation) {
    for (const bool asRequested : {false, true}) {
        SetFilmChoice("PRINTSCP", asRequested ? 1 : 0);
        // A new connection for each mode, opened after the choice is set, because the choice is
        // taken when the association is made.
        ServedConnection c;
        Associate(c);
        const auto box = CreateFilmBox(c, "STANDARD\\1,1", El(T(0x2010, 0x40), Str("LANDSCAPE ")));
        ASSERT_EQ(box.imageBoxes.size(), 1u);
        Ask(c, Request(0x0120, 4, kGrayImageBox, box.imageBoxes[0], true), DataSetPdus(ImageBoxDataSet({4, 4}, Bytes(16, 9))));
        Ask(c, Request(0x0130, 3, kFilmBox, box.uid, false));
        // The connection is finished before the events are read, so that the film's FilmPrinted is
        // among them.
        c.Finish();
        const auto codes = EventCodes();
        const auto at = std::find(codes.begin(), codes.end(), FilmPrinted);
        ASSERT_NE(at, codes.end());
        // Codes and values run in parallel, so the position of FilmPrinted among the codes finds
        // its value: 1 | 0x100 = 257 for one landscape copy as requested, 0 with the printer
        // defaults.
        EXPECT_EQ(EventValues()[size_t(at - codes.begin())], asRequested ? 1u | 0x100 : 0u);
        // Emptied so that a position among the second round's codes meets the second round's
        // values.
        values_.clear();
    }
    ClearFilmChoices();
}

}  // namespace
