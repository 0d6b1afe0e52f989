/*
 * Covers the life of a memory surface: creation hands back a context with the surface already
 * selected, and deletion needs the previously selected surface as well. The tests check what a
 * successful pair of calls sets and clears, and that refused calls leave things as they were.
 */
#include <gtest/gtest.h>

#include "lumbra.h"

namespace {

TEST(MemorySurface, CreateSelectsTheSurfaceAndDeleteReleasesAll) {
    uint8_t* bits = nullptr;
    RasterContext* dc = nullptr;
    RasterSurface* surface = nullptr;
    RasterSurface* previous = nullptr;
    ASSERT_EQ(CreateDibSeletcDC(4, 3, &bits, &dc, &surface, &previous), 1);
    ASSERT_NE(dc, nullptr);
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(vx::SelectedSurface(dc), surface);
    // The pixel pointer is a view into memory the surface owns, not a separate allocation.
    EXPECT_EQ(bits, surface->bits.get());
    EXPECT_EQ(surface->width, 4);
    EXPECT_EQ(surface->height, 3);
    // Takes the addresses so that it can null the pointers. bits is not passed, keeps its old
    // value and must not be used afterwards.
    ASSERT_EQ(DeleteDibSelectDC(&dc, &surface, &previous), 1);
    EXPECT_EQ(dc, nullptr);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(previous, nullptr);
}

TEST(MemorySurface, CreateRefusesMissingArguments) {
    uint8_t* bits = nullptr;
    RasterContext* dc = nullptr;
    RasterSurface* s = nullptr;
    RasterSurface* p = nullptr;
    EXPECT_EQ(CreateDibSeletcDC(0, 3, &bits, &dc, &s, &p), 0);
    EXPECT_EQ(CreateDibSeletcDC(3, 0, &bits, &dc, &s, &p), 0);
    EXPECT_EQ(CreateDibSeletcDC(3, 3, nullptr, &dc, &s, &p), 0);
    EXPECT_EQ(CreateDibSeletcDC(3, 3, &bits, nullptr, &s, &p), 0);
    EXPECT_EQ(CreateDibSeletcDC(3, 3, &bits, &dc, nullptr, &p), 0);
    EXPECT_EQ(CreateDibSeletcDC(3, 3, &bits, &dc, &s, nullptr), 0);
    EXPECT_EQ(CreateDibSeletcDC(-3, 3, &bits, &dc, &s, &p), 0);
    // Still null after all the refusals, so none of them handed out a context.
    EXPECT_EQ(dc, nullptr);
}

TEST(MemorySurface, DeleteWithNullPreviousFailsAndLeavesBothAlive) {
    uint8_t* bits = nullptr;
    RasterContext* dc = nullptr;
    RasterSurface* surface = nullptr;
    RasterSurface* previous = nullptr;
    ASSERT_EQ(CreateDibSeletcDC(2, 2, &bits, &dc, &surface, &previous), 1);
    RasterSurface* none = nullptr;
    EXPECT_EQ(DeleteDibSelectDC(&dc, &surface, &none), 0);
    EXPECT_EQ(DeleteDibSelectDC(&dc, &surface, nullptr), 0);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(vx::SelectedSurface(dc), surface);
    SetDibBitmapPixel(bits, 2, 2, 1, 1, 0xFFFFFF);  // still writable
    // Succeeds only because the two refused calls released nothing.
    EXPECT_EQ(DeleteDibSelectDC(&dc, &surface, &previous), 1);
}

}  // namespace
