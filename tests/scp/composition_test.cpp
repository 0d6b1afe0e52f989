#include <gtest/gtest.h>

#include "image_memory.h"
#include "local_association.h"
#include "palisandervox.h"

namespace {

using namespace test;

using Composition = LocalAssociation;

TEST_F(Composition, TwoByTwoPageOfFiveHundredTwelveSquareImages) {
    FilmBox("STANDARD\\2,2");
    for (int k = 0; k < 5; ++k) SetImage({512, 512}, Bytes(512 * 512, uint8_t(40 * (k + 1))));
    ASSERT_TRUE(a_.canvas.page.open());
    EXPECT_EQ(a_.canvas.canvasWidth, 1025);
    EXPECT_EQ(a_.canvas.canvasHeight, 1025);
    EXPECT_EQ(a_.canvas.imageCount, 5) << "the fifth image is counted";
    const struct { int32_t x, y; uint32_t colour; } probes[] = {
        {0, 0, Gray(40)}, {511, 511, Gray(40)}, {513, 0, Gray(80)}, {1024, 511, Gray(80)},
        {0, 513, Gray(120)}, {513, 513, Gray(160)}, {1024, 1024, Gray(160)},
        {512, 0, 0}, {512, 1024, 0}, {0, 512, 0}, {1024, 512, 0},  // separators stay black
    };
    for (auto p : probes) EXPECT_EQ(Pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST_F(Composition, PlacementFollowsTheFittingRule) {
    const struct { const char* why; ImageDescription first; ImageDescription second; int32_t x, y; uint32_t expected; } cases[] = {
        {"600x800 on 1x1 is drawn 599 wide at x = 1", {800, 600}, {800, 600}, 0, 0, 0},
        {"...and column 1 is the image", {800, 600}, {800, 600}, 1, 0, Gray(200)},
        {"a 256x512 image in a 512x512 cell starts 128 right", {512, 512}, {512, 256}, 127, 0, 0},
        {"...its first column", {512, 512}, {512, 256}, 128, 0, Gray(200)},
        {"...its last column", {512, 512}, {512, 256}, 383, 0, Gray(200)},
        {"...and after it", {512, 512}, {512, 256}, 384, 0, 0},
    };
    for (const auto& c : cases) {
        FilmBox("STANDARD\\1,2");
        SetImage(c.first, Bytes(size_t(c.first.rows) * c.first.columns, 200));
        if (c.first.rows != c.second.rows || c.first.columns != c.second.columns) {
            FilmBox("STANDARD\\2,1");
            SetImage(c.first, Bytes(size_t(c.first.rows) * c.first.columns, 0));
            SetImage(c.second, Bytes(size_t(c.second.rows) * c.second.columns, 200));
            EXPECT_EQ(Pixel(c.first.columns + 1 + c.x, c.y), c.expected) << c.why;
        } else {
            EXPECT_EQ(Pixel(c.x, c.y), c.expected) << c.why;
        }
    }
}

Bytes Words(std::initializer_list<uint16_t> values) {
    Bytes b;
    for (uint16_t v : values) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    return b;
}

TEST_F(Composition, SampleFormats) {
    const struct { const char* why; ImageDescription image; Bytes pixels; uint32_t expected[4]; } cases[] = {
        {"16-bit: 12-bit range, then white", {2, 2, "MONOCHROME2", 16, 12}, Words({4095, 4096, 4113, 0}),
         {Gray(254), Gray(255), Gray(255), 0}},
        {"MONOCHROME1 prints as a positive", {2, 2, "MONOCHROME1", 8, 8}, Bytes{0, 255, 100, 10},
         {Gray(255), 0, Gray(155), Gray(245)}},
        {"MONOCHROME1 16-bit", {2, 2, "MONOCHROME1", 16, 12}, Words({0, 4095, 5000, 2048}),
         {Gray(255), Gray(1), 0, Gray(128)}},
        {"RGB by plane", {2, 2, "RGB", 8, 8, 3}, Bytes{1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, 130},
         {0x640A01, 0x6E1402, 0x781E03, 0x822804}},
        {"RGB by pixel (no samples per pixel)", {2, 2, "RGB", 8, 8, 3, false},
         Bytes{1, 10, 100, 2, 20, 110, 3, 30, 120, 4, 40, 130}, {0x640A01, 0x6E1402, 0x781E03, 0x822804}},
        {"RGB, 3 samples, Planar Configuration 0: by pixel", {2, 2, "RGB", 8, 8, 3, true, 0},
         Bytes{1, 10, 100, 2, 20, 110, 3, 30, 120, 4, 40, 130}, {0x640A01, 0x6E1402, 0x781E03, 0x822804}},
        {"RGB, Planar Configuration 1: by plane", {2, 2, "RGB", 8, 8, 3, true, 1},
         Bytes{1, 2, 3, 4, 10, 20, 30, 40, 100, 110, 120, 130}, {0x640A01, 0x6E1402, 0x781E03, 0x822804}},
        {"unsupported format stays black", {2, 2, "MONOCHROME2", 12, 12}, Bytes(6, 0xFF), {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        FilmBox("STANDARD\\1,1");
        SetImage(c.image, c.pixels);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Pixel(i % 2, i / 2), c.expected[i]) << c.why << " pixel " << i;
    }
}

TEST_F(Composition, PixelDataReassembledFromManyFragments) {
    FilmBox("STANDARD\\1,1");
    Bytes planes(3 * 512 * 512);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = uint8_t(i / 512 + i / (512 * 512) * 7);
    // Fragments of 1000 bytes: the Pixel Data header itself starts after the first PDU.
    Bytes dataSet = ImageBoxDataSet({512, 512, "RGB", 8, 8, 3}, planes, true);
    dataSet.insert(dataSet.end(), 5000, 0xEE);  // more fragment bytes than the value holds: dropped
    Serve(Cat({Request(0x0120, 2, kColorImageBox, "2013.06.05.16.0000", true), DataSetPdus(dataSet, 37)}));
    ASSERT_TRUE(a_.canvas.page.open());
    for (int32_t y : {0, 100, 511}) {
        for (int32_t x : {0, 300, 511}) {
            const size_t i = size_t(y) * 512 + x;
            const uint32_t expected = planes[i] | planes[512 * 512 + i] << 8 | planes[2 * 512 * 512 + i] << 16;
            EXPECT_EQ(Pixel(x, y), expected) << x << "," << y;
        }
    }
    // The association is still in step: the next request is read as a command.
    SetImage({512, 512}, Bytes(512 * 512, 0));
    EXPECT_EQ(a_.canvas.imageCount, 2);
}

TEST_F(Composition, ImagesThatCannotBeHeldAreCountedNotDrawn) {
    FilmBox("STANDARD\\2,1");
    // Undefined-length (encapsulated) Pixel Data, its fragments still read.
    Bytes image = Cat({El(T(0x0028, 0x0010), U16(4)), El(T(0x0028, 0x0011), U16(4)), El(T(0x0028, 0x0101), U16(8)),
                       Undefined(T(0x7FE0, 0x0010), Cat({El(T(0xFFFE, 0xE000), {}), El(T(0xFFFE, 0xE000), Bytes(16, 1)),
                                                         SequenceEnd()}))});
    Bytes dataSet = Undefined(T(0x2020, 0x0110), Cat({Item(image), SequenceEnd()}));
    Serve(Cat({Request(0x0120, 2, kGrayImageBox, "2013.06.05.16.0000", true), DataSetPdus(dataSet, 20)}));
    EXPECT_EQ(a_.canvas.imageCount, 1);
    EXPECT_FALSE(a_.canvas.page.open());
    // A page that would be too large to hold: 65535 x 65535 cells.
    FilmBox("STANDARD\\2,1");
    SetImage({65535, 65535}, Bytes(64, 7));
    EXPECT_EQ(a_.canvas.imageCount, 1);
    EXPECT_FALSE(a_.canvas.page.open());
    SetImage({4, 4}, Bytes(16, 7));
    EXPECT_EQ(a_.canvas.imageCount, 2);
}

// Pixel Data whose length is `length` while only `pixels` are sent.
Bytes ImageClaiming(uint16_t rows, uint16_t columns, uint16_t bitsAllocated, uint32_t length, const Bytes& pixels) {
    Bytes image = Cat({El(T(0x0028, 0x0004), Str("MONOCHROME2 ")), El(T(0x0028, 0x0010), U16(rows)),
                       El(T(0x0028, 0x0011), U16(columns)), El(T(0x0028, 0x0100), U16(bitsAllocated)),
                       El(T(0x0028, 0x0101), U16(bitsAllocated == 16 ? 12 : 8))});
    Put(image, T(0x7FE0, 0x0010), pixels, length);
    return Undefined(T(0x2020, 0x0110), Cat({Item(image), SequenceEnd()}));
}

TEST_F(Composition, ARefusedImageHarmsNoNeighbour) {
    const struct { const char* why; Bytes dataSet; } refused[] = {
        {"undefined length", ImageClaiming(4, 4, 8, 0xFFFFFFFF, Bytes(16, 1))},
        {"over the bound", ImageClaiming(4096, 4096, 16, 65 * 1024 * 1024, Bytes(16, 1))},
        {"shorter than its rows and columns", ImageClaiming(2, 2, 8, 2, Bytes{9, 9})},
        {"18000 x 18000 promised in 2 bytes", ImageClaiming(18000, 18000, 16, 2, Bytes{1, 2})},
        {"no rows", ImageClaiming(0, 4, 8, 16, Bytes(16, 1))},
    };
    for (const auto& r : refused) {
        FilmBox("STANDARD\\3,1");
        Serve(Cat({Request(0x0120, 2, kGrayImageBox, "2013.06.05.16.0000", true), DataSetPdus(r.dataSet, 64)}));
        EXPECT_FALSE(a_.canvas.page.open()) << r.why << ": no page for an image that cannot be drawn";
        SetImage({4, 4}, Bytes(16, 77));
        SetImage({4, 4}, Bytes(16, 99));
        ASSERT_TRUE(a_.canvas.page.open()) << r.why;
        EXPECT_EQ(a_.canvas.imageCount, 3) << r.why;
        EXPECT_EQ(a_.canvas.canvasWidth, 14) << r.why << ": cells of the first image drawn";
        EXPECT_EQ(Pixel(0, 0), 0u) << r.why << ": the refused image's cell stays empty";
        EXPECT_EQ(Pixel(5, 0), Gray(77)) << r.why;
        EXPECT_EQ(Pixel(10, 3), Gray(99)) << r.why;
    }
}

TEST_F(Composition, PagesAndImagesStayWithinTheMemoryBound) {
    EXPECT_EQ(pvx::ImageMemoryInUse(), 0u);
    struct Bound {
        Bound() { SetImageMemoryLimit(1 << 20); }
        ~Bound() { SetImageMemoryLimit(pvx::DefaultImageMemoryLimit()); }
    } bound;
    FilmBox("STANDARD\\2,1");
    SetImage({1024, 1024}, Bytes(1024 * 1024, 5));  // its page alone is 6 MiB
    EXPECT_FALSE(a_.canvas.page.open()) << "refused past the bound";
    EXPECT_EQ(pvx::ImageMemoryInUse(), 0u) << "the refused image leaves nothing behind";
    SetImage({64, 64}, Bytes(64 * 64, 6));
    ASSERT_TRUE(a_.canvas.page.open()) << "a small image still fits";
    EXPECT_EQ(Pixel(65, 0), Gray(6));
    const uint64_t page = (3 * 129 + 3) / 4 * 4 * 64;
    EXPECT_EQ(pvx::ImageMemoryInUse(), page + 64 * 64) << "the page, and the pixel buffer kept for the next image";
    FilmBox("STANDARD\\1,1");
    EXPECT_EQ(pvx::ImageMemoryInUse(), 0u) << "a new film box: the page and the buffer give their share back";
}

TEST_F(Composition, ALengthAnnouncedAndNeverSentCostsNoMemory) {
    // A P-DATA-TF PDU announcing 16 MiB of which 182 bytes come before the peer goes.
    Bytes pdu = {4, 0, 0x01, 0, 0, 0};
    pdu.resize(6 + 182, 0);
    SendBytes(peer_, pdu);
    ::shutdown(peer_, SHUT_WR);
    ASSERT_TRUE(pvx::ReceivePduHeader(a_.pduHeader, a_.reader));
    EXPECT_FALSE(pvx::ReceiveDataPduBody(a_.reader, a_.pduHeader, a_.commandPdu));
    EXPECT_LE(a_.commandPdu.data.capacity(), 256u * 1024);
}

TEST_F(Composition, PagesAndImageBoxesWithoutAFilmBox) {
    SetImage({4, 4}, Bytes(16, 50));
    EXPECT_EQ(a_.canvas.imageCount, 1) << "counted before any film box";
    EXPECT_FALSE(a_.canvas.page.open());
    FilmBox("STANDARD\\1,1");
    EXPECT_EQ(a_.canvas.imageCount, 0);
    SetImage({4, 4}, Bytes(16, 50));
    ASSERT_TRUE(a_.canvas.page.open());
    FilmBox("STANDARD\\1,1");  // a new film box releases the unprinted page
    EXPECT_FALSE(a_.canvas.page.open());
    // An N-SET of another class draws nothing and counts nothing.
    Serve(Cat({Request(0x0120, 2, "1.2.840.10008.5.1.1.23", "1.2.3", true), DataSetPdus(Bytes(8, 0))}));
    EXPECT_EQ(a_.canvas.imageCount, 0);
    // Without Pixel Data, nothing changes either.
    Serve(Cat({Request(0x0120, 2, kGrayImageBox, "1.2.3", true), DataSetPdus(El(T(0x2020, 0x10), U16(1)))}));
    EXPECT_EQ(a_.canvas.imageCount, 0);
}

}  // namespace
