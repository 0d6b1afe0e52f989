/*
 * Sends print requests through a local association and checks the film page made of them, pixel by
 * pixel, along with the status each request gets. A typical test creates a film box, sets images
 * into its boxes, composes the page and probes it, so the film box has to come first and a page
 * has to be composed before it is read. Other tests watch the memory that images, pages, PDUs and
 * data sets share under one process-wide bound, and lower that bound for their own scope. The last
 * one makes allocations fail, to see that a request may fail without ending its association.
 */
#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "allocation_faults.h"
#include "image_memory.h"
#include "large_buffer.h"
#include "local_association.h"
#include "palisandervox.h"

namespace {

using namespace test;

using Composition = LocalAssociation;

// The four images get gray 40, 80, 120 and 160 by box index, so a probe tells which box a pixel
// came from. Boxes run along a row first: index 1 is top right and index 2 bottom left.
TEST_F(Composition, TwoByTwoPageOfFiveHundredTwelveSquareImages) {
    ASSERT_EQ(FilmBox("STANDARD\\2,2"), 0);
    // Set out of order: each image goes to the cell of the box it addresses.
    for (size_t k : {3, 1, 0, 2}) ASSERT_EQ(SetImage({512, 512}, Bytes(512 * 512, uint8_t(40 * (k + 1))), k), 0);
    // The request is well formed and has an image; the unknown instance UID alone earns 0x0112.
    // The page composed next shows that it disturbed nothing.
    EXPECT_EQ(Serve(Cat({Request(0x0120, 2, kGrayImageBox, "1.2.3.4.5", true), DataSetPdus(ImageBoxDataSet({2, 2}, Bytes(4)))})),
              0x0112)
        << "an image box that does not exist";
    ASSERT_TRUE(Compose());
    // Two cells of 512 and one separator pixel between them: 512 + 1 + 512 = 1025. There is no
    // border around the outside.
    EXPECT_EQ(PageWidth(), 1025);
    EXPECT_EQ(PageHeight(), 1025);
    // The probes sit on both sides of each edge: 511 is the last column of the left cell, 512 the
    // separator and 513 the first column of the right cell. A layout off by one pixel fails at
    // least one of them.
    const struct { int32_t x, y; uint32_t colour; } probes[] = {
        {0, 0, Gray(40)}, {511, 511, Gray(40)}, {513, 0, Gray(80)}, {1024, 511, Gray(80)},
        {0, 513, Gray(120)}, {513, 513, Gray(160)}, {1024, 1024, Gray(160)},
        {512, 0, 0}, {512, 1024, 0}, {0, 512, 0}, {1024, 512, 0},  // separators stay black
    };
    for (auto p : probes) EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST_F(Composition, ASecondImageOfABoxReplacesItsFirst) {
    FilmBox("STANDARD\\2,1");
    SetImage({4, 4}, Bytes(16, 10), 0);
    SetImage({4, 4}, Bytes(16, 20), 0);
    ASSERT_TRUE(Compose());
    EXPECT_EQ(Pixel(0, 0), Gray(20));
    // The first cell takes columns 0 to 3 and the separator column 4, so column 5 is the first of
    // the second cell.
    EXPECT_EQ(Pixel(5, 0), 0u) << "the second cell stays empty";
    // Image Box Position, where given, must name the box the UID does.
    ImageDescription misplaced{4, 4};
    // Positions count from 1 and the box index from 0. Box index 1 is position 2, so a position of
    // 1 contradicts the UID and is refused with 0x0106.
    misplaced.position = 1;
    EXPECT_EQ(SetImage(misplaced, Bytes(16, 30), 1), 0x0106);
    misplaced.position = 2;
    EXPECT_EQ(SetImage(misplaced, Bytes(16, 30), 1), 0);
}

TEST_F(Composition, PlacementFollowsTheFittingRule) {
    // Where an image does not fill its cell it is centred and the rest stays black. An image 256
    // wide in a cell of 512 leaves 256 columns, 128 on each side, so it covers columns 128 to 383.
    // The x of a row counts from the left edge of the cell under test.
    const struct { const char* why; ImageDescription first; ImageDescription second; int32_t x, y; uint32_t expected; } cases[] = {
        {"600x800 on 1x1 is drawn 599 wide at x = 1", {800, 600}, {800, 600}, 0, 0, 0},
        {"...and column 1 is the image", {800, 600}, {800, 600}, 1, 0, Gray(200)},
        {"a 256x512 image in a 512x512 cell starts 128 right", {512, 512}, {512, 256}, 127, 0, 0},
        {"...its first column", {512, 512}, {512, 256}, 128, 0, Gray(200)},
        {"...its last column", {512, 512}, {512, 256}, 383, 0, Gray(200)},
        {"...and after it", {512, 512}, {512, 256}, 384, 0, 0},
    };
    for (const auto& c : cases) {
        // Equal sizes mark the rows that test a single image on a 1x1 film. In the others the
        // first image, all black, only sets the cell size, and the second is the one looked at.
        if (c.first.rows == c.second.rows && c.first.columns == c.second.columns) {
            FilmBox("STANDARD\\1,1");
            SetImage(c.first, Bytes(size_t(c.first.rows) * c.first.columns, 200));
            ASSERT_TRUE(Compose());
            EXPECT_EQ(Pixel(c.x, c.y), c.expected) << c.why;
        } else {
            FilmBox("STANDARD\\2,1");
            SetImage(c.first, Bytes(size_t(c.first.rows) * c.first.columns, 0), 0);
            SetImage(c.second, Bytes(size_t(c.second.rows) * c.second.columns, 200), 1);
            ASSERT_TRUE(Compose());
            // Skips the first cell and its separator: 512 + 1 + 128 = 641 is where the narrow
            // image's first column falls.
            EXPECT_EQ(Pixel(c.first.columns + 1 + c.x, c.y), c.expected) << c.why;
        }
    }
}

// A small image first, a large one after: the large one keeps every pixel.
TEST_F(Composition, EveryImageIsPrintedAtItsOwnResolution) {
    FilmBox("STANDARD\\2,1");
    SetImage({16, 16}, Bytes(16 * 16, 90), 0);
    Bytes stripes(512 * 512);
    // The width is even, so the parity of i is that of the column in each row. Any scaling of the
    // image would blur or shift such one-pixel columns.
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = i % 2 ? 255 : 0;  // one-pixel columns
    SetImage({512, 512}, stripes, 1);
    ASSERT_TRUE(Compose());
    EXPECT_EQ(PageWidth(), 1025);
    EXPECT_EQ(PageHeight(), 512);
    // The second cell starts at 513. Odd columns are white and even ones black right up to the
    // last column, 511.
    for (int32_t x : {0, 1, 2, 255, 510, 511}) EXPECT_EQ(Pixel(513 + x, 300), x % 2 ? Gray(255) : 0u) << x;
    EXPECT_EQ(Pixel(256, 256), Gray(90)) << "the small image fills its cell";
}

// A gray film's page holds one byte a pixel: every pixel is the one the
// blue-green-red page of the same film has, images scaled up, down or not.
TEST_F(Composition, AGrayPageIsTheColourPageInGray) {
    // Six cells, of which 0, 2 and 4 get images and the rest stay empty, so the comparison covers
    // scaled images, empty cells and separators.
    FilmBox("STANDARD\\3,2");
    Bytes ramp(300 * 200), noise(97 * 131);
    // One rising line repeated on each row: column 0 gives 0 and column 299 gives 299 * 255 / 299
    // = 255. The smooth ramp and the rough pattern show different errors of the two scaling paths.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i % 300 * 255 / 299);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 2654435761u >> 13);
    ASSERT_EQ(SetImage({200, 300}, ramp, 0), 0);
    ASSERT_EQ(SetImage({131, 97}, noise, 2), 0);
    ASSERT_EQ(SetImage({1, 300}, Bytes(300, 200), 4), 0);  // thin
    // Refers into the session's vector, so it holds only while no film box is added or removed;
    // none is before the test ends.
    pvx::FilmBox& box = a_.session.objects.session->filmBoxes.back();
    box.printableWidth = 500;  // the printer's bound: the page is reduced
    box.printableHeight = 400;
    ASSERT_TRUE(Compose());
    ASSERT_EQ(page_.Rows().channels, 1);
    // The gray page is copied out before it is released, since the second composition puts its
    // page in the same page_.
    std::vector<uint32_t> gray;
    for (int32_t y = 0; y < PageHeight(); ++y)
        for (int32_t x = 0; x < PageWidth(); ++x) gray.push_back(Pixel(x, y));
    page_.Release();
    // Only the flag on the film box changes between the two compositions. The stored images are
    // the same, so a difference can come only from how the page is made.
    box.color = true;  // the same images on a blue-green-red page
    ASSERT_TRUE(Compose());
    box.color = false;
    ASSERT_EQ(page_.Rows().channels, 3);
    size_t i = 0, differing = 0;
    for (int32_t y = 0; y < PageHeight(); ++y)
        for (int32_t x = 0; x < PageWidth(); ++x) differing += Pixel(x, y) != gray[i++];
    EXPECT_EQ(i, gray.size()) << "the same geometry";
    EXPECT_EQ(differing, 0u);
}

// Lays each value out with its low byte first, the byte order the pixel data is sent in: 4096
// becomes 00 10.
Bytes Words(std::initializer_list<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    return b;
}

// A 2x2 image with 16 bits allocated. With the high bit left at -1 the cases below expect the
// value in the lowest stored bits; a case that has it higher up, such as 12 bits ending at bit 15,
// passes the high bit.
ImageDescription Gray16(uint16_t stored, int high = -1, uint16_t representation = 0, std::string photometric = "MONOCHROME2") {
    ImageDescription d{2, 2, photometric, 16, stored};
    d.highBit = high;
    d.pixelRepresentation = representation;
    return d;
}

// An image reduced to less than a device pixel across keeps one.
TEST_F(Composition, ThinImagesKeepAPixelOnThePage) {
    // Fitting 4097 columns into 2480 scales by about 0.605, which would leave a single row some
    // 0.6 of a pixel high. Rounded down, that is nothing, and the image would vanish from the
    // film.
    const struct { uint16_t rows, columns; } thin[] = {{1, 4097}, {2, 4097}, {4097, 1}};
    for (const auto& t : thin) {
        SCOPED_TRACE(std::to_string(t.rows) + " x " + std::to_string(t.columns));
        FilmBox("STANDARD\\1,1");
        ASSERT_EQ(SetImage({t.rows, t.columns}, Bytes(size_t(t.rows) * size_t(t.columns), 222)), 0);
        pvx::FilmBox& box = a_.session.objects.session->filmBoxes.back();
        box.printableWidth = 2480;  // A4 at 300 dpi
        box.printableHeight = 3508;
        ASSERT_TRUE(Compose());
        // The probe is in the middle of the page, where a thin image lies whichever way it runs.
        const int32_t x = PageWidth() / 2, y = PageHeight() / 2;
        EXPECT_EQ(Pixel(x, y), Gray(222)) << PageWidth() << " x " << PageHeight();
    }
}

TEST_F(Composition, SampleFormats) {
    ImageDescription signed8{2, 2, "MONOCHROME2", 8, 8};
    signed8.pixelRepresentation = 1;
    // With 12 bits stored, 4095 gives 4095 * 255 / 4096 = 254.9, cut to 254, and 4113 keeps its
    // low 12 bits, 17, which give 1. Signed values are shifted up by half the range first: 0x0FFF
    // is -1, becomes 2047 and prints as 127. MONOCHROME1 is inverted last: 5000 keeps 904, which
    // gives 56 and prints as 199. Colours are packed with red in the low byte, so red 1, green 10
    // and blue 100 read as 0x640A01.
    const struct { const char* why; ImageDescription image; Bytes pixels; uint32_t expected[4]; bool color = false; } cases[] = {
        {"12 of 16 bits: trunc(w x 255/4096), bits above the high bit are not the value", Gray16(12),
         Words({4095, 4096, 4113, 0}), {Gray(254), 0, Gray(1), 0}},
        {"16 allocated, 8 stored", Gray16(8), Words({30, 85, 170, 255}), {Gray(30), Gray(85), Gray(170), Gray(255)}},
        {"16 allocated, 8 stored, high bit 15", Gray16(8, 15), Words({30 << 8, 85 << 8, 170 << 8, 255 << 8}),
         {Gray(30), Gray(85), Gray(170), Gray(255)}},
        {"10 stored: the whole range", Gray16(10), Words({0, 341, 682, 1023}), {0, Gray(85), Gray(170), Gray(255)}},
        {"16 stored: the whole range", Gray16(16), Words({0, 257, 32768, 65535}), {0, Gray(1), Gray(128), Gray(255)}},
        {"12 stored, high bit 15", Gray16(12, 15), Words({0, 2048 << 4, 4095 << 4, 0x000F}), {0, Gray(127), Gray(254), 0}},
        {"signed 8 rising", signed8, Bytes{0x80, 0xFF, 0x00, 0x7F}, {0, Gray(127), Gray(128), Gray(255)}},
        {"signed 12 rising", Gray16(12, -1, 1), Words({0x0800, 0x0FFF, 0x0000, 0x07FF}), {0, Gray(127), Gray(127), Gray(254)}},
        {"signed 16 rising", Gray16(16, -1, 1), Words({0x8000, 0xFFFF, 0x0000, 0x7FFF}), {0, Gray(127), Gray(128), Gray(255)}},
        {"MONOCHROME1 prints as a positive", {2, 2, "MONOCHROME1", 8, 8}, Bytes{0, 255, 100, 10},
         {Gray(255), 0, Gray(155), Gray(245)}},
        {"MONOCHROME1 16-bit", Gray16(12, -1, 0, "MONOCHROME1"), Words({0, 4095, 5000, 2048}),
         {Gray(255), Gray(1), Gray(199), Gray(128)}},
        {"RGB by plane", {2, 2, "RGB", 8, 8, 3}, Bytes{1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, 130},
         {0x640A01, 0x6E1402, 0x781E03, 0x822804}, true},
        {"RGB by pixel (no samples per pixel)", {2, 2, "RGB", 8, 8, 3, false},
         Bytes{1, 10, 100, 2, 20, 110, 3, 30, 120, 4, 40, 130}, {0x640A01, 0x6E1402, 0x781E03, 0x822804}, true},
        {"RGB, 3 samples, Planar Configuration 0: by pixel", {2, 2, "RGB", 8, 8, 3, true, 0},
         Bytes{1, 10, 100, 2, 20, 110, 3, 30, 120, 4, 40, 130}, {0x640A01, 0x6E1402, 0x781E03, 0x822804}, true},
        {"RGB, Planar Configuration 1: by plane", {2, 2, "RGB", 8, 8, 3, true, 1},
         Bytes{1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, 130}, {0x640A01, 0x6E1402, 0x781E03, 0x822804}, true},
    };
    for (const auto& c : cases) {
        // Colour films are created on presentation context 3 and gray ones on 1. The context
        // decides which kind of image box the film box gets, so the same choice is passed on to
        // SetImage.
        Serve(Cat({Request(0x0140, 1, kFilmBox, "", true, c.color ? 3 : 1),
                   DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")), 16372, c.color ? 3 : 1)}));
        ASSERT_EQ(SetImage(c.image, c.pixels, 0, 16372, c.color), 0) << c.why;
        ASSERT_TRUE(Compose()) << c.why;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Pixel(i % 2, i / 2), c.expected[i]) << c.why << " pixel " << i;
    }
}

// A table LUT of 256 entries of 12 bits that inverts 8-bit values.
Bytes InvertingTable() {
    // Entry i holds 4095 - 16 * i, from 4095 down to 15. An input of 128 finds 2047, and 2047 *
    // 255 / 4095 is 127.5 cut to gray 127; the last entry, 15, comes to 0.93 and is rounded to 1.
    Bytes data;
    for (int i = 0; i < 256; ++i) data = Cat({data, U16(uint16_t(4095 - 16 * i))});
    // The descriptor's three values are the number of entries, the first input value mapped and
    // the bits in each entry; the data must agree with the first.
    const Bytes descriptor = Cat({U16(256), U16(0), U16(12)});
    return Undefined(T(0x2050, 0x0010), Cat({Item(Cat({El(T(0x0028, 0x3002), descriptor), El(T(0x0028, 0x3006), data)})),
                                             SequenceEnd()}));
}

TEST_F(Composition, PresentationLutsShapeTheGrayLevels) {
    // The LUTs are created before any film box, as a reference to a UID that does not exist yet
    // would be refused.
    ASSERT_EQ(CreateLut("1.5.1", El(T(0x2050, 0x20), Str("IDENTITY"))), 0);
    ASSERT_EQ(CreateLut("1.5.2", El(T(0x2050, 0x20), Str("LIN OD"))), 0);
    ASSERT_EQ(CreateLut("1.5.3", InvertingTable()), 0);
    ASSERT_EQ(CreateLut("1.5.4", El(T(0x2050, 0x20), Str("IDENTITY"))), 0);
    const Bytes levels = {0, 128, 255, 40};
    // The data set may name the LUT on either side of the pixels, and the gray levels have to come
    // out the same. None sends no reference of the image box's own, which leaves the film box's
    // LUT in force.
    enum Order { None, Before, After };  // the image box's own reference against its image
    const struct { const char* why; Bytes filmBox; std::string imageLut; Order order; uint32_t expected[4]; } cases[] = {
        {"no LUT", {}, "", None, {0, Gray(128), Gray(255), Gray(40)}},
        {"IDENTITY", LutReference("1.5.1"), "", None, {0, Gray(128), Gray(255), Gray(40)}},
        // Densities from Min Density 0.20 (value 0) to Max Density 3.00 (value 255), given as the
        // P-values of their luminance on a 2000 cd/m2 light box in 10 cd/m2 of room light (PS3.14).
        {"LIN OD", LutReference("1.5.2"), "", None, {Gray(255), Gray(73), 0, Gray(192)}},
        {"LIN OD between the film box's densities", Cat({El(T(0x2010, 0x120), U16(0)), El(T(0x2010, 0x130), U16(100)), LutReference("1.5.2")}),
         "", None, {Gray(255), Gray(123), 0, Gray(213)}},
        {"a table", LutReference("1.5.3"), "", None, {Gray(255), Gray(127), Gray(1), Gray(215)}},
        {"the image box's own LUT, sent before its image, over the film box's", LutReference("1.5.3"), "1.5.4", Before,
         {0, Gray(128), Gray(255), Gray(40)}},
        {"the image box's own LUT, in tag order after its image, over the film box's", LutReference("1.5.3"), "1.5.4", After,
         {0, Gray(128), Gray(255), Gray(40)}},
        {"the image box's own table, in tag order, over the film box's IDENTITY", LutReference("1.5.1"), "1.5.3", After,
         {Gray(255), Gray(127), Gray(1), Gray(215)}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(FilmBox("STANDARD\\1,1", c.filmBox), 0) << c.why;
        Bytes dataSet = ImageBoxDataSet({2, 2}, levels);
        if (c.order == Before) dataSet = Cat({LutReference(c.imageLut), dataSet});
        if (c.order == After) dataSet = Cat({dataSet, LutReference(c.imageLut)});
        // Fragments of 16 bytes cut the reference and the image into many PDUs, so the order is
        // tested on a data set that comes in pieces.
        ASSERT_EQ(Serve(Cat({Request(0x0120, 2, kGrayImageBox, ImageBox(0), true), DataSetPdus(dataSet, 16)})), 0) << c.why;
        ASSERT_TRUE(Compose()) << c.why;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Pixel(i % 2, i / 2), c.expected[i]) << c.why << " pixel " << i;
    }
}

TEST_F(Composition, LutsThatCannotBeFollowedAreRefused) {
    // The descriptor promises 4 entries, which take 8 bytes, and the data has a single entry of 2.
    const Bytes badDescriptor = Undefined(T(0x2050, 0x0010), Cat({Item(Cat({El(T(0x0028, 0x3002), Cat({U16(4), U16(0), U16(12)})),
                                                                            El(T(0x0028, 0x3006), U16(1))})),
                                                                  SequenceEnd()}));
    // The two statuses differ in kind: 0x0120 says that a needed attribute is missing, 0x0106 that
    // one is there with a value that cannot be used.
    const struct { const char* why; Bytes dataSet; uint16_t status; } cases[] = {
        {"INVERSE is for displays", El(T(0x2050, 0x20), Str("INVERSE ")), 0x0106},
        {"neither shape nor table", El(T(0x2050, 0x30), Str("X ")), 0x0120},
        {"both", Cat({InvertingTable(), El(T(0x2050, 0x20), Str("IDENTITY"))}), 0x0106},
        {"fewer entries than the descriptor says", badDescriptor, 0x0106},
    };
    for (const auto& c : cases) EXPECT_EQ(CreateLut("", c.dataSet), c.status) << c.why;
    EXPECT_EQ(FilmBox("STANDARD\\1,1", LutReference("9.9.9")), 0x0106) << "a film box referring to no LUT";
    ASSERT_EQ(FilmBox("STANDARD\\1,1"), 0);
    EXPECT_EQ(Serve(Cat({Request(0x0120, 2, kGrayImageBox, ImageBox(0), true),
                         DataSetPdus(Cat({LutReference("9.9.9"), ImageBoxDataSet({2, 2}, Bytes(4, 1))}))})),
              0x0106)
        << "an image box referring to no LUT";
    // Deleting an unknown LUT gets 0x0112, while deleting one just created succeeds, so the
    // refusal is about the instance and not about the request or its context.
    EXPECT_EQ(Serve(Request(0x0150, 7, kPresentationLut, "9.9.9", false, 5)), 0x0112);
    ASSERT_EQ(CreateLut("1.6", El(T(0x2050, 0x20), Str("IDENTITY"))), 0);
    EXPECT_EQ(Serve(Request(0x0150, 7, kPresentationLut, "1.6", false, 5)), 0);
}

// What the image box classes do not allow is refused and kept out of the film.
TEST_F(Composition, FormatsTheImageBoxDoesNotAllowAreRefused) {
    // Most rows carry as many bytes as their description calls for, for example 2 * 2 * 12 bits =
    // 6 bytes and 2 * 2 * 3 * 2 = 24, so that the format and not a short value is what gets them
    // refused.
    const struct { const char* why; ImageDescription image; size_t bytes; bool color; } cases[] = {
        {"YBR_FULL on the colour image box", {2, 2, "YBR_FULL", 8, 8, 3}, 12, true},
        {"MONOCHROME2 on the colour image box", {2, 2, "MONOCHROME2", 8, 8}, 4, true},
        {"RGB on the grayscale image box", {2, 2, "RGB", 8, 8, 3}, 12, false},
        {"12 bits allocated", {2, 2, "MONOCHROME2", 12, 12}, 6, false},
        {"more bits stored than allocated", {2, 2, "MONOCHROME2", 8, 12}, 4, false},
        {"16-bit colour", {2, 2, "RGB", 16, 16, 3}, 24, true},
        {"no columns", {2, 0, "MONOCHROME2", 8, 8}, 4, false},
    };
    for (const auto& c : cases) {
        Serve(Cat({Request(0x0140, 1, kFilmBox, "", true, c.color ? 3 : 1),
                   DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")), 16372, c.color ? 3 : 1)}));
        EXPECT_EQ(SetImage(c.image, Bytes(c.bytes, 200), 0, 16372, c.color), 0x0106) << c.why;
        // The status alone would not show whether the image was kept after all; a kept one would
        // go on to print.
        EXPECT_FALSE(Box().HasImages()) << c.why;
    }
}

TEST_F(Composition, PixelDataReassembledFromManyFragments) {
    Serve(Cat({Request(0x0140, 1, kFilmBox, "", true, 3), DataSetPdus(El(T(0x2010, 0x10), Str("STANDARD\\1,1")), 16372, 3)}));
    Bytes planes(3 * 512 * 512);
    // i / 512 goes on counting rows from plane to plane, but a plane has 512 rows and so adds a
    // multiple of 256, which the byte drops. Row 100 thus has 100, 107 and 114 in its red, green
    // and blue planes, and a row or plane put in the wrong place shows.
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = uint8_t(i / 512 + i / (512 * 512) * 7);
    // Fragments of 1000 bytes: the Pixel Data header itself starts after the first PDU.
    Bytes dataSet = ImageBoxDataSet({512, 512, "RGB", 8, 8, 3}, planes, true);
    dataSet.insert(dataSet.end(), 5000, 0xEE);  // more fragment bytes than the value holds: dropped
    // At 37 bytes a fragment, element headers, rows and planes are all cut at arbitrary places,
    // and the value is spread over more than 21,000 PDUs.
    ASSERT_EQ(Serve(Cat({Request(0x0120, 2, kColorImageBox, ImageBox(0), true, 3), DataSetPdus(dataSet, 37, 3)})), 0);
    ASSERT_TRUE(Compose());
    for (int32_t y : {0, 100, 511}) {
        for (int32_t x : {0, 300, 511}) {
            const size_t i = size_t(y) * 512 + x;
            // Takes the same position from each of the three planes and packs them as the page
            // does, with red lowest.
            const uint32_t expected = planes[i] | planes[512 * 512 + i] << 8 | planes[2 * 512 * 512 + i] << 16;
            EXPECT_EQ(Pixel(x, y), expected) << x << "," << y;
        }
    }
    // The association is still in step: the next request is read as a command.
    EXPECT_EQ(SetImage({512, 512, "RGB", 8, 8, 3}, Bytes(3 * 512 * 512, 0), 0, 16372, true), 0);
}

// Gray rows are converted as their samples come: fragments of 37 bytes cut
// rows and samples apart, and the page is the one of the image sent whole.
TEST_F(Composition, GrayRowsConvertedAsTheyComeMakeTheWholeImage) {
    // 509 is no multiple of 37, as 13 * 37 leaves 28, so rows end inside fragments. With two bytes
    // a sample, the odd fragment length also parts the two bytes of some samples.
    constexpr uint16_t kRows = 50, kColumns = 509;
    const struct { const char* why; ImageDescription image; } cases[] = {
        {"8 bits", {kRows, kColumns}},
        {"12 of 16 bits", Gray16(12)},
        {"signed 12 of 16 bits", Gray16(12, -1, 1)},
        {"MONOCHROME1, 12 of 16 bits", Gray16(12, -1, 0, "MONOCHROME1")},
    };
    // Taken by value because the size is overwritten: Gray16 describes a 2x2 image, and each case
    // here needs 50 rows of 509.
    for (auto c : cases) {
        c.image.rows = kRows, c.image.columns = kColumns;
        const size_t bytesPerSample = c.image.bitsAllocated == 16 ? 2 : 1;
        Bytes pixels(size_t(kRows) * kColumns * bytesPerSample);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 1000);
        // Runs the whole path on a new film box for one fragment size and returns the page's
        // pixels. It checks with EXPECT since gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        const auto page = [&](size_t fragment) {
            EXPECT_EQ(FilmBox("STANDARD\\1,1"), 0) << c.why;
            EXPECT_EQ(SetImage(c.image, pixels, 0, fragment), 0) << c.why << ", fragments of " << fragment;
            EXPECT_TRUE(Compose()) << c.why;
            std::vector<uint32_t> all;
            for (int32_t y = 0; y < PageHeight(); ++y)
                for (int32_t x = 0; x < PageWidth(); ++x) all.push_back(Pixel(x, y));
            return all;
        };
        const std::vector<uint32_t> whole = page(16372), pieces = page(37);
        ASSERT_GE(whole.size(), size_t(kRows) * kColumns) << c.why;
        EXPECT_TRUE(pieces == whole) << c.why;
        // Two blank pages would be equal as well. More than 100 different levels show that the
        // image was really drawn.
        EXPECT_GT(std::set<uint32_t>(whole.begin(), whole.end()).size(), 100u) << c.why << ": the image is on the page";
    }
}

// Pixel Data whose length is `length` while only `pixels` are sent.
Bytes ImageClaiming(uint16_t rows, uint16_t columns, uint16_t bitsAllocated, uint32_t length, const Bytes& pixels) {
    Bytes image = Cat({El(T(0x0028, 0x0004), Str("MONOCHROME2 ")), El(T(0x0028, 0x0010), U16(rows)),
                       El(T(0x0028, 0x0011), U16(columns)), El(T(0x0028, 0x0100), U16(bitsAllocated)),
                       El(T(0x0028, 0x0101), U16(bitsAllocated == 16 ? 12 : 8))});
    // The element's header carries the claimed length while only the given pixels follow, which
    // lets a few bytes stand for an image of many megabytes.
    Put(image, T(0x7FE0, 0x0010), pixels, length);
    return Undefined(T(0x2020, 0x0110), Cat({Item(image), SequenceEnd()}));
}

TEST_F(Composition, ARefusedImageHarmsNoNeighbour) {
    // Compressed pixel data has no overall length: it is a sequence of items, here an empty offset
    // table and one fragment of 16 bytes, closed by a delimiter.
    const Bytes encapsulated =
        Undefined(T(0x2020, 0x0110),
                  Cat({Item(Cat({El(T(0x0028, 0x0004), Str("MONOCHROME2 ")), El(T(0x0028, 0x0010), U16(4)),
                                 El(T(0x0028, 0x0011), U16(4)), El(T(0x0028, 0x0100), U16(8)),
                                 Undefined(T(0x7FE0, 0x0010), Cat({El(T(0xFFFE, 0xE000), {}),
                                                                   El(T(0xFFFE, 0xE000), Bytes(16, 1)), SequenceEnd()}))})),
                       SequenceEnd()}));
    // Refusals for memory answer 0xC605, and those for a description that does not hold together
    // answer 0x0106. The row of 18000 x 18000 has to fail on its length, as 2 bytes cannot be
    // 648,000,000.
    const struct { const char* why; Bytes dataSet; uint16_t status; } refused[] = {
        {"undefined length (compressed)", encapsulated, 0x0106},
        {"over the bound", ImageClaiming(4096, 4096, 16, 65 * 1024 * 1024, Bytes(16, 1)), 0xC605},
        {"shorter than its rows and columns", ImageClaiming(2, 2, 8, 2, Bytes{9, 9}), 0x0106},
        {"18000 x 18000 promised in 2 bytes", ImageClaiming(18000, 18000, 16, 2, Bytes{1, 2}), 0x0106},
        {"no rows", ImageClaiming(0, 4, 8, 16, Bytes(16, 1)), 0x0106},
    };
    for (const auto& r : refused) {
        FilmBox("STANDARD\\3,1");
        EXPECT_EQ(Serve(Cat({Request(0x0120, 2, kGrayImageBox, ImageBox(0), true), DataSetPdus(r.dataSet, 64)})), r.status)
            << r.why;
        EXPECT_FALSE(Box().HasImages()) << r.why;
        SetImage({4, 4}, Bytes(16, 77), 1);
        SetImage({4, 4}, Bytes(16, 99), 2);
        ASSERT_TRUE(Compose()) << r.why;
        // Three cells of 4 and two separators make 14. The refused image adds nothing to the cell
        // size, but its box keeps its place: the next cells start at columns 5 and 10.
        EXPECT_EQ(PageWidth(), 14) << r.why << ": cells of the images kept";
        EXPECT_EQ(Pixel(0, 0), 0u) << r.why << ": the refused image's cell stays empty";
        EXPECT_EQ(Pixel(5, 0), Gray(77)) << r.why;
        EXPECT_EQ(Pixel(10, 3), Gray(99)) << r.why;
    }
}

TEST_F(Composition, PagesAndImagesStayWithinTheMemoryBound) {
    // What the association's PDU and data set buffers hold counts too; here the films' share is looked at.
    const auto InUse = [&] {
        return pvx::ImageMemoryInUse() - a_.connection.commandPdu.memory.bytes() - a_.connection.dataSetPdu.memory.bytes() -
               a_.connection.responseCommand.memory.bytes() - a_.connection.responseDataSet.memory.bytes() - a_.connection.dataSetMemory.bytes();
    };
    EXPECT_EQ(InUse(), 0u);
    EXPECT_GE(pvx::ImageMemoryInUse(), 4u * 4096) << "the association's buffers count";
    // Lowers the process-wide limit to 1 MiB and restores it in the destructor, so a failed
    // ASSERT, which returns from the test at once, still leaves the default for later tests.
    struct Bound {
        Bound() { SetImageMemoryLimit(1 << 20); }
        ~Bound() { SetImageMemoryLimit(pvx::DefaultImageMemoryLimit()); }
    } bound;
    FilmBox("STANDARD\\2,1");
    // The image alone is exactly 1 MiB, the whole bound. Its incoming samples and the kept image
    // together need twice that.
    EXPECT_EQ(SetImage({1024, 1024}, Bytes(1024 * 1024, 5)), 0xC605) << "its samples and its image pass the bound";
    EXPECT_EQ(InUse(), 0u) << "the refused image leaves nothing behind";
    EXPECT_EQ(SetImage({64, 64}, Bytes(64 * 64, 6), 1), 0) << "a small image still fits";
    // 4096 bytes for the image and 4096 for the buffer, 8192 in all.
    EXPECT_EQ(InUse(), 64u * 64 + 64 * 64) << "the image, and the pixel buffer kept for the next one";
    ASSERT_TRUE(Compose());
    EXPECT_EQ(Pixel(65, 0), Gray(6));
    // Two cells of 64 and a separator are 129 wide, so the page takes 129 * 64 = 8256 bytes on top
    // of the 8192 already counted.
    const uint64_t page = 129 * 64;  // a gray film's page: one byte a pixel
    EXPECT_EQ(InUse(), page + 2 * 64 * 64);
    page_.Release();
    // The film misses the image that could not be kept: its N-ACTION says so, and nothing prints.
    EXPECT_EQ(Serve(Request(0x0130, 3, kFilmBox, Box().uid, false)), 0xC605);
    // The film box stays unprinted and can still be deleted, which is what frees its images.
    EXPECT_FALSE(Box().printed);
    EXPECT_EQ(Serve(Request(0x0150, 3, kFilmBox, Box().uid, false)), 0);
    EXPECT_EQ(InUse(), 0u) << "a film box deleted gives its share back";
    // A film of one image, refused: still a film missing its image, not one without images (0xB603).
    FilmBox("STANDARD\\1,1");
    EXPECT_EQ(SetImage({1024, 1024}, Bytes(1024 * 1024, 5)), 0xC605);
    EXPECT_EQ(Serve(Request(0x0130, 3, kFilmBox, Box().uid, false)), 0xC605);
}

// A film's images and page go back to a store of blocks for the next film:
// a page taken from it starts black as a fresh one, and what it keeps is
// within the memory bound, while the bound has an eighth to spare.
TEST(KeptBlocks, ComeBackZeroedAndStayWithinTheBound) {
    // Empties the store first, as blocks left by earlier tests would upset the exact counts below.
    vx::ReturnKeptLargeBlocks();
    constexpr size_t kSize = 3 << 20, kMapped = kSize;
    vx::LargeBuffer first = vx::AllocateLarge(kSize, vx::Content::Zeroed, vx::Reuse::Yes);
    ASSERT_TRUE(first);
    // Fills the block with ones, so that the later check for zeros proves the block was cleared
    // again and was not merely untouched.
    std::memset(first.get(), 0xFF, kSize);
    const uint8_t* where = first.get();
    first.reset();
    EXPECT_EQ(vx::LargeBlocksKept(), kMapped);
    vx::LargeBuffer again = vx::AllocateLarge(kSize, vx::Content::Zeroed, vx::Reuse::Yes);
    // The same address shows that the block came from the store. This is an ASSERT because the
    // check for zeros means little on a block that is new.
    ASSERT_EQ(again.get(), where) << "the kept block is taken again";
    EXPECT_EQ(vx::LargeBlocksKept(), 0u);
    EXPECT_TRUE(std::all_of(again.get(), again.get() + kSize, [](uint8_t b) { return b == 0; })) << "and it is zero again";
    again.reset();
    vx::AllocateLarge(kSize).reset();
    EXPECT_EQ(vx::LargeBlocksKept(), kMapped) << "a block not to be reused is not kept";
    struct Bound {
        Bound() { SetImageMemoryLimit(pvx::ImageMemoryInUse() + (32 << 20)); }
        ~Bound() { SetImageMemoryLimit(pvx::DefaultImageMemoryLimit()); }
    } bound;
    // The share stands in for a film's memory. With about 32 MiB of room, 20 MiB and the kept 3
    // leave 9, more than the eighth of 4 MiB, so the block stays. At 26 MiB only 3 would be left,
    // and the block is given up.
    pvx::ImageMemoryGrant share;
    EXPECT_TRUE(share.Resize(20 << 20)) << "room beside the kept block";
    EXPECT_EQ(vx::LargeBlocksKept(), kMapped);
    EXPECT_TRUE(share.Resize(26 << 20)) << "room beside it too, but less than an eighth of the bound to spare";
    EXPECT_EQ(vx::LargeBlocksKept(), 0u);
    vx::AllocateLarge(kSize, vx::Content::Zeroed, vx::Reuse::Yes).reset();
    EXPECT_EQ(vx::LargeBlocksKept(), 0u) << "a block given back with no room to spare is not kept";
    share.Resize(0);
    vx::AllocateLarge(kSize, vx::Content::Zeroed, vx::Reuse::Yes).reset();
    EXPECT_EQ(vx::LargeBlocksKept(), kMapped);
    SetImageMemoryLimit(pvx::ImageMemoryInUse() + (16 << 20));
    // An eighth of about 16 MiB is 2, less than the block's 3. Lowering the limit drops the block
    // at once, with no allocation needed to set that off.
    EXPECT_EQ(vx::LargeBlocksKept(), 0u) << "an eighth of a smaller bound is less than the block kept";
}

// A peer's PDUs and data sets take their memory from the bound the films have:
// past it they are refused, and the bound is kept.
TEST_F(Composition, PdusAndDataSetsCountInTheMemoryBound) {
    struct Bound {
        Bound() { SetImageMemoryLimit(512 * 1024); }
        ~Bound() { SetImageMemoryLimit(pvx::DefaultImageMemoryLimit()); }
    } bound;
    ASSERT_EQ(FilmBox("STANDARD\\1,1"), 0);
    // Counted before the large request, so the check after it shows that the refusal left no
    // half-made film box behind.
    const size_t boxes = a_.session.objects.session ? a_.session.objects.session->filmBoxes.size() : 0;
    // A film box whose data set (a large private element in PDUs of 16 KiB) passes the bound.
    EXPECT_EQ(FilmBox("STANDARD\\2,2", El(T(0x0009, 0x1010), Bytes(700 * 1024, 1))), 0xC605);
    EXPECT_EQ(a_.session.objects.session ? a_.session.objects.session->filmBoxes.size() : 0, boxes) << "nothing is created of it";
    EXPECT_LE(pvx::ImageMemoryInUse(), 512u * 1024);
    EXPECT_EQ(FilmBox("STANDARD\\1,1"), 0) << "the association goes on";

    // One PDU of 1 MiB: the association is aborted.
    Bytes pdu = {4, 0, 0, 0x10, 0, 0};
    pdu.resize(6 + (1 << 20), 0);
    // 1 MiB may not fit the socket's buffers, so sending it from this thread could block before
    // the reading starts. The writer sends while this thread receives.
    std::thread writer([&] { SendBytes(peer_, pdu); });
    ASSERT_TRUE(pvx::ReceivePduHeader(a_.connection.pduHeader, a_.connection.reader));
    EXPECT_FALSE(pvx::ReceiveDataPduBody(a_.connection.reader, a_.connection.pduHeader, a_.connection.commandPdu));
    EXPECT_LE(pvx::ImageMemoryInUse(), 512u * 1024);
    ::shutdown(a_.connection.handle->transport().fd(), SHUT_RD);
    // The abort has to be read before the socket is shut down both ways. That second shutdown
    // makes a send still in progress fail, without which the join could wait for ever.
    const Bytes abort = ReadPdu(peer_);
    ::shutdown(a_.connection.handle->transport().fd(), SHUT_RDWR);
    writer.join();
    // An A-ABORT is 10 bytes long: type 7 comes first and the source stands at index 8.
    ASSERT_EQ(abort.size(), 10u);
    EXPECT_EQ(abort[0], 7) << "A-ABORT";
    EXPECT_EQ(abort[8], 2) << "from the service provider";
}

TEST_F(Composition, ALengthAnnouncedAndNeverSentCostsNoMemory) {
    // A P-DATA-TF PDU announcing 16 MiB of which 182 bytes come before the peer goes.
    Bytes pdu = {4, 0, 0x01, 0, 0, 0};
    pdu.resize(6 + 182, 0);
    SendBytes(peer_, pdu);
    ::shutdown(peer_, SHUT_WR);
    // The header is accepted, since 16 MiB is only a claim so far. The body then fails, as the
    // peer has closed its sending side after 182 bytes.
    ASSERT_TRUE(pvx::ReceivePduHeader(a_.connection.pduHeader, a_.connection.reader));
    EXPECT_FALSE(pvx::ReceiveDataPduBody(a_.connection.reader, a_.connection.pduHeader, a_.connection.commandPdu));
    // The buffer grows with the bytes that come and not with the length announced, so its capacity
    // stays far below 16 MiB.
    EXPECT_LE(a_.connection.commandPdu.data.capacity(), 256u * 1024);
}

TEST_F(Composition, ImageBoxesWithoutAFilmBoxOrAnImage) {
    EXPECT_EQ(SetImage({4, 4}, Bytes(16, 50)), 0x0112) << "no film box yet: no image box either";
    FilmBox("STANDARD\\1,1");
    // An N-SET of a class the grayscale print context does not have.
    EXPECT_EQ(Serve(Cat({Request(0x0120, 2, "1.2.840.10008.5.1.1.23", "1.2.3", true), DataSetPdus(Bytes(8, 0))})), 0x0122);
    // Without Pixel Data the box keeps what it has (nothing).
    EXPECT_EQ(Serve(Cat({Request(0x0120, 2, kGrayImageBox, ImageBox(0), true),
                         DataSetPdus(El(T(0x2020, 0x20), Str("NORMAL")))})),
              0);
    EXPECT_FALSE(Box().HasImages());
}

// A handler that fails (here: no memory for a film box's 1024 image boxes)
// is answered 0x0110 and logged; the association and the service go on.
using FailedHandler = LocalAssociation;
TEST_F(FailedHandler, IsAProcessingFailureAndTheAssociationGoesOn) {
    if (!AllocationFaultsAvailable()) GTEST_SKIP() << "the sanitizer owns the allocator";
    vx::EventQueue events;
    // The queue is a local of this test, so it is detached again further down, before it goes out
    // of scope.
    SetMainHwnd(&events);
    // Allocations of 64 KiB and more fail from here, which the 32 * 32 = 1024 image boxes run
    // into. The faults are switched off right after the one request, before any check, so that the
    // test's own allocations are not hit.
    FailAllocationsFrom(64 * 1024);
    const uint16_t status = FilmBox("STANDARD\\32,32");
    FailAllocationsFrom(0);
    EXPECT_EQ(status, 0x0110);
    vx::EventMessage m;
    bool logged = false;
    while (events.TryTake(m)) logged |= m.code == RequestFailed && m.text.find("bad_alloc") != std::string::npos;
    EXPECT_TRUE(logged);
    SetMainHwnd(nullptr);
    EXPECT_EQ(FilmBox("STANDARD\\1,1"), 0) << "the next request is served";
    EXPECT_EQ(SetImage({4, 4}, Bytes(16, 50)), 0);
    ASSERT_TRUE(Compose());
    EXPECT_EQ(Pixel(0, 0), Gray(50));
}

}  // namespace
