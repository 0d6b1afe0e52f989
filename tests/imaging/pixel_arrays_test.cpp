/*
 * Checks the conversions between 24-bit surfaces and flat byte arrays: colour to gray and back,
 * gray to dots by a threshold, dots to pixels, pixels of one colour to dots, and whitening the rim
 * of an array. Pictures are filled and read back through SetDibBitmapPixel and GetDibBitmapPixel,
 * so expected values are given by position and not by memory layout. The functions under test
 * return 1 when they ran and 0 when they refused their arguments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lumbra.h"

namespace {

uint32_t Gray(uint32_t v) { return v | v << 8 | v << 16; }

struct Picture {
    Picture(int32_t w, int32_t h) : width(w), height(h), surface(CreateDIBSectionX(w, h, &bits)) {}
    int32_t width, height;
    // Must stay declared before surface: members are initialised in declaration order, and
    // CreateDIBSectionX writes the address here. Declared after it, the nullptr initialiser would
    // wipe that address. The memory belongs to surface.
    uint8_t* bits = nullptr;
    vx::SurfacePtr surface;
};

TEST(GrayArray, WhiteIs255AndSixtyFiveLevelsComeOutOneLower) {
    Picture p(256, 1);
    for (int32_t v = 0; v < 256; ++v) SetDibBitmapPixel(p.bits, 256, 1, v, 0, Gray(v));
    std::vector<uint8_t> gray(256);
    ASSERT_EQ(DibSectinToGrayArray(p.bits, 256, 1, gray.data(), 256), 1);
    int lower = 0;
    for (int v = 0; v < 256; ++v) {
        ASSERT_TRUE(gray[v] == v || gray[v] == v - 1) << v;
        lower += gray[v] == v - 1;
    }
    EXPECT_EQ(lower, 65);
    EXPECT_EQ(gray[255], 255);
    EXPECT_EQ(gray[1], 0);
    EXPECT_EQ(gray[2], 1);
    EXPECT_EQ(gray[4], 3);
    EXPECT_EQ(gray[254], 253);
}

TEST(GrayArray, WeightsAndOrderOfPositions) {
    Picture p(2, 2);
    SetDibBitmapPixel(p.bits, 2, 2, 0, 0, 0x0000FF);  // red
    SetDibBitmapPixel(p.bits, 2, 2, 1, 0, 0x00FF00);  // green
    SetDibBitmapPixel(p.bits, 2, 2, 0, 1, 0xFF0000);  // blue
    uint8_t gray[4];
    ASSERT_EQ(DibSectinToGrayArray(p.bits, 2, 2, gray, 4), 1);
    EXPECT_EQ(gray[0], 76);   // 255 * 0.299
    // 149.685 loses its fraction instead of being rounded to 150.
    EXPECT_EQ(gray[1], 149);  // 255 * 0.587
    EXPECT_EQ(gray[2], 29);   // 255 * 0.114
    // Position (1, 1) was never set and is still black. Indexes run along the rows from the top: y
    // * width + x.
    EXPECT_EQ(gray[3], 0);
}

TEST(GrayArray, RoundTripThroughSurfaceKeepsOrientation) {
    const uint8_t gray[6] = {10, 20, 30, 40, 50, 60};
    Picture p(3, 2);
    ASSERT_EQ(CopyGrayArrayToDibSectoin(gray, 3, 2, p.bits), 1);
    EXPECT_EQ(GetDibBitmapPixel(p.bits, 3, 2, 2, 0), Gray(30));
    EXPECT_EQ(GetDibBitmapPixel(p.bits, 3, 2, 0, 1), Gray(40));
    uint8_t back[6];
    ASSERT_EQ(DibSectinToGrayArray(p.bits, 3, 2, back, 6), 1);
    // A level may come back one lower, hence the tolerance of 1.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], gray[i], 1) << i;
}

TEST(GrayArray, RefusesMissingOrShortArguments) {
    Picture p(2, 2);
    uint8_t out[4];
    EXPECT_EQ(DibSectinToGrayArray(nullptr, 2, 2, out, 4), 0);
    EXPECT_EQ(DibSectinToGrayArray(p.bits, 0, 2, out, 4), 0);
    EXPECT_EQ(DibSectinToGrayArray(p.bits, 2, -2, out, 4), 0);
    EXPECT_EQ(DibSectinToGrayArray(p.bits, 2, 2, nullptr, 4), 0);
    EXPECT_EQ(DibSectinToGrayArray(p.bits, 2, 2, out, 3), 0);
    EXPECT_EQ(CopyGrayArrayToDibSectoin(out, 2, 0, p.bits), 0);
    EXPECT_EQ(CopyGrayArrayToDibSectoin(nullptr, 2, 2, p.bits), 0);
}

TEST(DottedArray, DarkPixelsAtOrBelowThresholdBecomeDots) {
    const uint8_t gray[4] = {128, 129, 0, 255};
    // The 9s show that zeros are written too, not just the ones.
    uint8_t dotted[4] = {9, 9, 9, 9};
    ASSERT_EQ(GrayArrayToDottedArray(gray, 2, 2, dotted, 4, 128), 1);
    EXPECT_EQ(dotted[0], 1);
    EXPECT_EQ(dotted[1], 0);
    EXPECT_EQ(dotted[2], 1);
    EXPECT_EQ(dotted[3], 0);
    EXPECT_EQ(GrayArrayToDottedArray(gray, 2, 2, dotted, 4, 0), 0) << "threshold 0";
    EXPECT_EQ(GrayArrayToDottedArray(gray, 2, 2, dotted, 3, 128), 0) << "short array";
}

TEST(DottedArray, OnlyTheValueOneIsPainted) {
    // 2 and 255 are nonzero but still leave their pixels black.
    const uint8_t dotted[4] = {1, 2, 255, 0};
    Picture p(2, 2);
    ASSERT_EQ(CopyDottedArrayToDibsection(dotted, 2, 2, 0x00AABBCC, p.bits), 1);
    EXPECT_EQ(GetDibBitmapPixel(p.bits, 2, 2, 0, 0), 0x00AABBCCu);
    EXPECT_EQ(GetDibBitmapPixel(p.bits, 2, 2, 1, 0), 0u);
    EXPECT_EQ(GetDibBitmapPixel(p.bits, 2, 2, 0, 1), 0u);
    EXPECT_EQ(GetDibBitmapPixel(p.bits, 2, 2, 1, 1), 0u);
    EXPECT_EQ(CopyDottedArrayToDibsection(dotted, 2, 2, 0, p.bits), 1) << "black is a valid colour";
    EXPECT_EQ(CopyDottedArrayToDibsection(dotted, 2, 2, 0, nullptr), 0);
}

TEST(ColourMatch, WritesExactlyWidthTimesHeightBytes) {
    Picture p(2, 2);
    SetDibBitmapPixel(p.bits, 2, 2, 1, 1, 0x00102030);
    // Two bytes longer than the four pixels need: the 7s at indexes 4 and 5 must survive.
    uint8_t out[6] = {7, 7, 7, 7, 7, 7};
    ASSERT_EQ(CopyTargetPixelToDottedArray(p.bits, 2, 2, out, 6, 0x00102030, 9), 1);
    const uint8_t expected[6] = {0, 0, 0, 9, 7, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    EXPECT_EQ(CopyTargetPixelToDottedArray(p.bits, 2, 2, out, 3, 0x00102030, 9), 0);
}

TEST(ColourMatch, TargetWithHighBitsMatchesNothing) {
    Picture p(1, 1);
    uint8_t out[1] = {5};
    // The pixel is black, so if the top byte of the target were masked off, 0x01000000 would match
    // it and give 9.
    ASSERT_EQ(CopyTargetPixelToDottedArray(p.bits, 1, 1, out, 1, 0x01000000, 9), 1);
    EXPECT_EQ(out[0], 0);
}

TEST(BorderWhitening, LeavesOnlyTheInnerBytes) {
    uint8_t a[16] = {};
    ASSERT_EQ(CleanRectangleBorder(a, 16, 4, 4, 1), 1);
    for (int i = 0; i < 16; ++i) {
        const bool inner = i == 5 || i == 6 || i == 9 || i == 10;
        EXPECT_EQ(a[i], inner ? 0 : 255) << i;
    }
}

TEST(BorderWhitening, RefusesBadShapesAndThicknessesThatReachOutside) {
    // The length must equal rowLength * rows (15 is not 4 * 4), each value must be positive even
    // where the product fits (-4 * 4 is -16), and the thickness may exceed neither side: 3 fails
    // for 2 rows and for rows of 2.
    const struct { int32_t length, rowLength, rows, thickness; } cases[] = {
        {15, 4, 4, 1}, {16, 4, 4, 0}, {16, 0, 4, 1}, {16, 4, 0, 1},
        {16, 4, 4, 5}, {16, 8, 2, 3}, {16, 2, 8, 3}, {-16, -4, 4, 1}, {16, 4, 4, -1},
    };
    for (auto c : cases) {
        uint8_t a[16] = {};
        EXPECT_EQ(CleanRectangleBorder(a, c.length, c.rowLength, c.rows, c.thickness), 0)
            << c.length << " " << c.rowLength << " " << c.rows << " " << c.thickness;
        // A refusal comes before the first write.
        for (uint8_t b : a) ASSERT_EQ(b, 0);
    }
}

TEST(BorderWhitening, ThicknessOfHalfTheArrayWhitensEverything) {
    uint8_t a[12] = {};
    // Borders may overlap: two rows from the top and two from the bottom cover all 4, and in rows
    // of 3 the left and right borders share the middle byte.
    ASSERT_EQ(CleanRectangleBorder(a, 12, 3, 4, 2), 1);
    for (uint8_t b : a) EXPECT_EQ(b, 255);
}

}  // namespace
