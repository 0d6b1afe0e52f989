/*
 * Exercises the drawing layer under the printing code: selecting surfaces into contexts, plain and
 * scaled copies, and the framed rectangle. Drawing goes through a context to the surface selected
 * in it, while the tests set and read single pixels directly on the surface. ScaledCopy also
 * accepts bare rows of samples as its source and bare memory as its target, and the tests require
 * the same pixels whichever way is used. Rectangles are given as left, top, right, bottom, with
 * right and bottom lying outside.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lumbra.h"
#include "raster.h"

namespace {

// A context holding a fresh surface, released in the right order.
struct Canvas {
    Canvas(int32_t w, int32_t h) : surface(vx::NewSurface(w, h)), dc(vx::NewMemoryContext()) {
        previous = vx::SelectSurface(dc.get(), surface.get());
    }
    // Puts the displaced surface back first, since a selected surface cannot be deleted. Members
    // are then destroyed in reverse order, dc before surface.
    ~Canvas() { vx::SelectSurface(dc.get(), previous); }
    uint32_t At(int32_t x, int32_t y) const {
        return GetDibBitmapPixel(surface->bits.get(), surface->width, surface->height, x, y);
    }
    void Set(int32_t x, int32_t y, uint32_t c) {
        SetDibBitmapPixel(surface->bits.get(), surface->width, surface->height, x, y, c);
    }
    // Keep surface before dc: the order here decides which of them is destroyed first.
    vx::SurfacePtr surface;
    vx::ContextPtr dc;
    RasterSurface* previous = nullptr;
};

TEST(DrawingContext, SelectGivesBackWhatItDisplaced) {
    vx::ContextPtr dc(vx::NewMemoryContext());
    vx::SurfacePtr a(vx::NewSurface(2, 2)), b(vx::NewSurface(3, 3));
    // A new context already holds a surface of its own, so there is something to put back at the
    // end.
    RasterSurface* placeholder = vx::SelectedSurface(dc.get());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(vx::SelectSurface(dc.get(), a.get()), placeholder);
    EXPECT_EQ(vx::SelectSurface(dc.get(), b.get()), a.get());
    EXPECT_FALSE(vx::DeleteSurface(b.get())) << "a selected surface cannot be deleted";
    EXPECT_FALSE(vx::DeleteSurface(placeholder));
    vx::ContextPtr other(vx::NewMemoryContext());
    // A surface can be in one context at a time. The refusal leaves it in dc, as the next
    // selection shows by returning b.
    EXPECT_EQ(vx::SelectSurface(other.get(), b.get()), nullptr) << "held by another context";
    EXPECT_EQ(vx::SelectSurface(dc.get(), placeholder), b.get());
    // release() gives up ownership because DeleteSurface frees the surface itself; with get() the
    // smart pointer would free it a second time. The calls above that must fail use get() and
    // leave ownership where it was.
    EXPECT_TRUE(vx::DeleteSurface(b.release()));
}

TEST(DrawingContext, DeletingAContextFreesTheSurfaceItHeld) {
    RasterContext* dc = vx::NewMemoryContext();
    vx::SurfacePtr s(vx::NewSurface(2, 2));
    // The surface is deliberately not taken out again: deleting the context ends the selection,
    // and the surface can then be deleted by its owner.
    vx::SelectSurface(dc, s.get());
    EXPECT_TRUE(vx::DeleteContext(dc));
    EXPECT_TRUE(vx::DeleteSurface(s.release()));
    EXPECT_FALSE(vx::DeleteContext(nullptr));
}

TEST(PlainCopy, ClipsToBothSurfaces) {
    Canvas src(3, 3), dst(4, 4);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) src.Set(x, y, uint32_t(10 * x + y + 1));
    // With the target starting at (2, -1), target (x, y) takes source (x - 2, y + 1). So (3, 1)
    // gets source (1, 2), which is 10 + 2 + 1 = 13, and (2, 2) would need source row 3, which does
    // not exist, and keeps its 0.
    ASSERT_TRUE(vx::CopyRect(dst.dc.get(), 2, -1, 5, 5, src.dc.get(), 0, 0));
    // Target (2,0) gets source (0,1); nothing lands outside or comes from outside the source.
    EXPECT_EQ(dst.At(2, 0), 2u);
    EXPECT_EQ(dst.At(3, 1), 13u);
    EXPECT_EQ(dst.At(2, 1), 3u);
    EXPECT_EQ(dst.At(2, 2), 0u);
    EXPECT_EQ(dst.At(1, 0), 0u);
    // Far outside, the copy succeeds without drawing anything. INT32_MAX + 5 does not fit in 32
    // bits, so the clipping has to reckon in a wider type. A negative width, by contrast, is an
    // error.
    EXPECT_TRUE(vx::CopyRect(dst.dc.get(), INT32_MAX, INT32_MAX, 5, 5, src.dc.get(), INT32_MIN, 0));
    EXPECT_FALSE(vx::CopyRect(dst.dc.get(), 0, 0, -1, 1, src.dc.get(), 0, 0));
}

TEST(ScaledCopy, NearestReplicatesOnEnlargementAndPicksOnReduction) {
    Canvas src(2, 2), big(4, 4), small(1, 1);
    src.Set(0, 0, 1);
    src.Set(1, 0, 2);
    src.Set(0, 1, 3);
    src.Set(1, 1, 4);
    ASSERT_TRUE(vx::ScaledCopy(big.dc.get(), {0, 0, 4, 4}, src.dc.get(), {0, 0, 2, 2}));
    // The source pixel is the one under the target pixel's centre: for x = 1 that is 1.5 * 2 / 4 =
    // 0.75, pixel 0, and for x = 2 it is 1.25, pixel 1.
    const uint32_t expected[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(big.At(x, y), expected[y][x]) << x << "," << y;
    ASSERT_TRUE(vx::ScaledCopy(small.dc.get(), {0, 0, 1, 1}, src.dc.get(), {0, 0, 2, 2}));
    EXPECT_EQ(small.At(0, 0), 4u) << "the centre of the 2x2 source lies in its last pixel";
}

TEST(ScaledCopy, SmoothAveragesOnReduction) {
    Canvas src(4, 2), dst(2, 1);
    const uint32_t row0[4] = {0, 100, 200, 200}, row1[4] = {100, 200, 0, 0};
    for (int x = 0; x < 4; ++x) {
        src.Set(x, 0, row0[x] * 0x010101);
        src.Set(x, 1, row1[x] * 0x010101);
    }
    // The mode is taken from the target's context.
    vx::SetScaleMode(dst.dc.get(), vx::ScaleMode::Smooth);
    ASSERT_TRUE(vx::ScaledCopy(dst.dc.get(), {0, 0, 2, 1}, src.dc.get(), {0, 0, 4, 2}));
    // Each target pixel is the mean of a 2 x 2 block: (0 + 100 + 100 + 200) / 4 and (200 + 200 + 0
    // + 0) / 4 are both 100. Picking the nearest pixel would give 200 and 0.
    EXPECT_EQ(dst.At(0, 0), 100u * 0x010101);
    EXPECT_EQ(dst.At(1, 0), 100u * 0x010101);
}

// An image's own samples, gray or blue-green-red rows from the top, scale
// as a surface of the same pixels would, in every mode.
TEST(ScaledCopy, SamplesScaleAsTheSurfaceOfTheirPixels) {
    const uint8_t gray[2][4] = {{0, 100, 200, 200}, {100, 200, 0, 0}};
    uint8_t colour[2][4][3];
    Canvas src(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Blue repeats the gray sample, so the gray result can be checked against the
            // surface's blue byte, while green and red differ from it and would expose swapped
            // channels.
            const uint8_t bgr[3] = {gray[y][x], uint8_t(gray[y][x] / 2), uint8_t(255 - gray[y][x])};
            std::copy(bgr, bgr + 3, colour[y][x]);
            src.Set(x, y, uint32_t(bgr[2]) | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]) << 16);
        }
    // Data, width, height, bytes per row, bytes per pixel, and whether the rows run bottom-up.
    const vx::PixelRows grayRows{&gray[0][0], 4, 2, 4, 1, false}, colourRows{&colour[0][0][0], 4, 2, 12, 3, false};
    for (const vx::ScaleMode mode : {vx::ScaleMode::Nearest, vx::ScaleMode::Smooth})
        for (const vx::Rect to : {vx::Rect{0, 0, 2, 1}, vx::Rect{0, 0, 4, 2}, vx::Rect{1, 0, 7, 3}}) {
            Canvas fromGray(8, 4), fromColour(8, 4), fromSurface(8, 4);
            for (Canvas* c : {&fromGray, &fromColour, &fromSurface}) vx::SetScaleMode(c->dc.get(), mode);
            ASSERT_TRUE(vx::ScaledCopy(fromGray.dc.get(), to, grayRows, {0, 0, 4, 2}));
            ASSERT_TRUE(vx::ScaledCopy(fromColour.dc.get(), to, colourRows, {0, 0, 4, 2}));
            ASSERT_TRUE(vx::ScaledCopy(fromSurface.dc.get(), to, src.dc.get(), {0, 0, 4, 2}));
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    EXPECT_EQ(fromColour.At(x, y), fromSurface.At(x, y)) << x << "," << y;
                    EXPECT_EQ(fromGray.At(x, y) & 0xFF0000, fromSurface.At(x, y) & 0xFF0000) << x << "," << y;
                    // 0x010101 divides a 24-bit colour exactly when its three bytes are equal.
                    EXPECT_EQ(fromGray.At(x, y) % 0x010101, 0u) << "gray stays gray";
                }
        }
}

TEST(ScaledCopy, PlacesIntoAClippedTargetRectangle) {
    Canvas src(1, 1), dst(5, 5);
    src.Set(0, 0, 0xFFFFFF);
    // The target rectangle reaches 2 pixels past the surface on both axes; the part inside is
    // drawn and the rest dropped.
    ASSERT_TRUE(vx::ScaledCopy(dst.dc.get(), {3, 3, 7, 7}, src.dc.get(), {0, 0, 1, 1}));
    EXPECT_EQ(dst.At(3, 3), 0xFFFFFFu);
    EXPECT_EQ(dst.At(4, 4), 0xFFFFFFu);
    EXPECT_EQ(dst.At(2, 2), 0u);
}

// A page drawn in two bands (each every image's rows that fall in it) is
// the page drawn whole, on top-first gray pages and bottom-up surfaces alike.
TEST(ScaledCopy, TwoBandsDrawTheWholeTarget) {
    constexpr int32_t kW = 37, kH = 29;
    std::vector<uint8_t> source(23 * 31);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + i / 23);
    const vx::PixelRows rows{source.data(), 23, 31, 23, 1, false};
    // The places overlap, so the drawing order matters too, and the last two reach past the top
    // left and bottom right of the target.
    const vx::Rect places[] = {{2, 1, 30, 17}, {5, 11, 36, 28}, {-4, -3, 12, 9}, {20, 20, 41, 33}};
    for (const bool bottomUp : {false, true})
        for (const vx::ScaleMode mode : {vx::ScaleMode::Nearest, vx::ScaleMode::Smooth})
            for (const int32_t middle : {1, 13, 14, 28}) {
                const int channels = bottomUp ? 3 : 1;
                // Surface rows are padded to a multiple of four, 111 bytes to 112; gray rows are
                // packed.
                const uint64_t stride = bottomUp ? (3 * kW + 3) / 4 * 4 : kW;
                std::vector<uint8_t> whole(stride * kH), banded(stride * kH);
                const vx::PixelTarget a{whole.data(), kW, kH, stride, channels, bottomUp};
                const vx::PixelTarget b{banded.data(), kW, kH, stride, channels, bottomUp};
                for (const vx::Rect& to : places) {
                    ASSERT_TRUE(vx::ScaledCopy(a, to, rows, {0, 0, 23, 31}, mode));
                    for (const auto [top, bottom] : {std::pair{0, middle}, std::pair{middle, kH}}) {
                        // Moved into the band's own coordinates but never cut to the band: split
                        // at 13, {2, 1, 30, 17} becomes {2, -12, 30, 4} in the lower one. The full
                        // height has to be passed, because the scale comes from it; a trimmed
                        // rectangle would stretch the image differently in each band.
                        const vx::Rect shifted{to.left, to.top - top, to.right, to.bottom - top};
                        ASSERT_TRUE(vx::ScaledCopy(vx::BandOf(b, top, bottom), shifted, rows, {0, 0, 23, 31}, mode));
                    }
                }
                EXPECT_TRUE(whole == banded) << (bottomUp ? "bottom-up" : "top first") << ", bands split at " << middle;
                EXPECT_GT(std::count(whole.begin(), whole.end(), 0), 0) << "not all of the target is drawn";
            }
}

TEST(ScaledCopy, RefusesEmptyOrOutsideSourceRectangles) {
    Canvas src(2, 2), dst(2, 2);
    // Empty, too wide, starting at -1, and reversed. Unlike the target, the source rectangle is
    // not clipped but has to lie inside the surface.
    const vx::Rect bad[] = {{0, 0, 0, 2}, {0, 0, 3, 2}, {-1, 0, 1, 2}, {1, 1, 0, 0}};
    for (auto r : bad) EXPECT_FALSE(vx::ScaledCopy(dst.dc.get(), {0, 0, 2, 2}, src.dc.get(), r));
    EXPECT_FALSE(vx::ScaledCopy(dst.dc.get(), {0, 0, 0, 2}, src.dc.get(), {0, 0, 2, 2}));
}

TEST(FramedRect, WhiteInsideBlackOnePixelFrame) {
    Canvas c(5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) c.Set(x, y, 0x123456);
    ASSERT_TRUE(vx::FillFramedRect(c.dc.get(), {0, 0, 5, 4}));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Right and bottom are exclusive, so the frame's far sides lie at x = 4 and y = 3.
            const bool edge = x == 0 || y == 0 || x == 4 || y == 3;
            EXPECT_EQ(c.At(x, y), edge ? 0u : 0xFFFFFFu) << x << "," << y;
        }
    }
}

}  // namespace
