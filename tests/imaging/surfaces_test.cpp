/*
 * Pins down the memory layout of a surface and the rules for reaching its pixels: padded rows
 * stored from the bottom up, three bytes per pixel in the order blue, green, red, and colours
 * given as 0x00BBGGRR. The surface owns the memory, and the pointer handed out beside it only
 * borrows it. The pixel functions take a bare pointer with a width and height, so some tests use a
 * plain array.
 */
#include <gtest/gtest.h>

#include "lumbra.h"

namespace {

TEST(Surface, StrideIsThreeBytesPerPixelRoundedUpToFour) {
    const struct { int32_t width; uint32_t stride; } cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {8, 24}};
    for (auto c : cases) {
        uint8_t* bits = nullptr;
        vx::SurfacePtr s(CreateDIBSectionX(c.width, 3, &bits));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->stride, c.stride) << "width " << c.width;
        EXPECT_EQ(bits, s->bits.get());
    }
}

TEST(Surface, NewSurfaceIsBlack) {
    uint8_t* bits = nullptr;
    vx::SurfacePtr s(CreateDIBSectionX(7, 5, &bits));
    ASSERT_NE(s, nullptr);
    for (uint32_t i = 0; i < s->stride * 5; ++i) ASSERT_EQ(bits[i], 0) << i;
}

TEST(Surface, RefusesSizesThatAreNotPositiveOrTooLarge) {
    // 65536 rows of 196608 bytes make 3 * 2^32, which wraps to 0 in 32 bits and would look like a
    // tiny surface. 20000 x 20000 does fit in 32 bits, so only an explicit limit stops it.
    const struct { int32_t width, height; } cases[] = {
        {0, 1}, {1, 0}, {-1, 5}, {5, -1},
        {65536, 65536},      // byte count overflows 32 bits
        {INT32_MAX, 1},      // stride overflows 32 bits
        {20000, 20000},      // 1.2 GB: above the documented limit
    };
    for (auto c : cases) {
        // A non-null marker, so that even writing nullptr on failure would show.
        uint8_t* bits = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(CreateDIBSectionX(c.width, c.height, &bits), nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(bits, reinterpret_cast<uint8_t*>(1)) << "pointer written on failure";
    }
}

TEST(Pixel, OneByOneRoundTripStoresBlueGreenRed) {
    uint8_t* bits = nullptr;
    vx::SurfacePtr s(CreateDIBSectionX(1, 1, &bits));
    const uint32_t colour = 0x00123456;  // blue 0x12, green 0x34, red 0x56
    ASSERT_EQ(SetDibBitmapPixel(bits, 1, 1, 0, 0, colour), 1);
    EXPECT_EQ(GetDibBitmapPixel(bits, 1, 1, 0, 0), colour);
    EXPECT_EQ(bits[0], 0x12);
    EXPECT_EQ(bits[1], 0x34);
    EXPECT_EQ(bits[2], 0x56);
    EXPECT_EQ(bits[3], 0x00) << "row padding touched";
}

TEST(Pixel, HighByteOfColourIsIgnoredOnWrite) {
    uint8_t bits[4] = {};
    ASSERT_EQ(SetDibBitmapPixel(bits, 1, 1, 0, 0, 0xAB010203u), 1);
    EXPECT_EQ(GetDibBitmapPixel(bits, 1, 1, 0, 0), 0x00010203u);
}

TEST(Pixel, RowsAreStoredBottomUp) {
    uint8_t* bits = nullptr;
    vx::SurfacePtr s(CreateDIBSectionX(2, 2, &bits));
    SetDibBitmapPixel(bits, 2, 2, 0, 0, 0x0000FF);  // top-left: second stored row
    SetDibBitmapPixel(bits, 2, 2, 0, 1, 0x00FF00);  // bottom-left: first stored row
    // Rows are 8 bytes apart; red is the third byte of a pixel and green the second.
    EXPECT_EQ(bits[8 + 2], 0xFF);
    EXPECT_EQ(bits[0 + 1], 0xFF);
}

TEST(Pixel, OutsidePositionsAreRefused) {
    // Three rows of 12 bytes plus a spare one: a write at y = -1 would land in the spare row, one
    // at x = 3 in the padding.
    uint8_t bits[3 * 4 * 4] = {};
    const struct { int32_t x, y; } outside[] = {{3, 0}, {0, 3}, {-1, 0}, {0, -1}, {INT32_MIN, 0}, {0, INT32_MAX}};
    for (auto p : outside) {
        EXPECT_EQ(GetDibBitmapPixel(bits, 3, 3, p.x, p.y), 0xFFFFFFFFu) << p.x << "," << p.y;
        EXPECT_EQ(SetDibBitmapPixel(bits, 3, 3, p.x, p.y, 0xFFFFFF), 0) << p.x << "," << p.y;
    }
    for (uint8_t b : bits) ASSERT_EQ(b, 0);
}

}  // namespace
