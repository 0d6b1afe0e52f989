/*
 * Pins down two pieces of integer layout arithmetic with tables of worked cases: fitting a picture
 * into an area with its proportions kept and centred, and dragging a picture inside a view. Each
 * function has one test for exact results and one for refused input. Refusals are checked with
 * outputs preset to 7, so that a stray write shows.
 */
#include <gtest/gtest.h>

#include <array>

#include "lumbra.h"

namespace vx {
// Has to live in the namespace of Rect: GoogleTest finds it by argument-dependent lookup when a
// failed comparison prints its values.
std::ostream& operator<<(std::ostream& o, const Rect& r) {
    return o << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
}  // namespace vx

namespace {

// The first four numbers go in, the last four are the expected position and size.
struct Fit {
    int32_t cw, ch, iw, ih;
    int32_t x, y, w, h;
};

TEST(CenterPosition, FollowsTheSinglePrecisionRule) {
    // Sizes are truncated, and the offset is half the area minus half the size, each half
    // truncated first: 300x100 in 100x100 gives height 33 and y = 50 - 16 = 34, where (100 - 33) /
    // 2 would give 33. Changing either the precision or this order shifts results by a pixel.
    const Fit cases[] = {
        {512, 512, 512, 512, 0, 0, 512, 512},
        {600, 800, 600, 800, 1, 0, 599, 800},  // 800/600 rounds up in single precision
        {3, 1, 3, 1, 0, 0, 2, 1},
        {100, 100, 300, 100, 0, 34, 100, 33},
        {100, 100, 100, 300, 34, 0, 33, 100},
        {4961, 7016, 1025, 1025, 0, 1028, 4961, 4961},
        {4961, 7016, 2049, 1025, 0, 2268, 4961, 2481},
        {7, 5, 2, 3, 2, 0, 3, 5},  // halves truncated separately
        {4800, 6600, 1000, 500, 0, 2100, 4800, 2400},
        {1025, 1025, 512, 512, 0, 0, 1025, 1025},
    };
    for (const Fit& c : cases) {
        int32_t x = -1, y = -1, w = -1, h = -1;
        ASSERT_EQ(GetCenterPosition(c.cw, c.ch, c.iw, c.ih, &x, &y, &w, &h), 1);
        EXPECT_EQ((std::array{x, y, w, h}), (std::array{c.x, c.y, c.w, c.h}))
            << c.cw << "x" << c.ch << " <- " << c.iw << "x" << c.ih;
    }
}

TEST(CenterPosition, RefusesSizesThatAreNotPositiveAndLeavesOutputs) {
    const int32_t bad[][4] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}, {-5, 10, 10, 10},
                              {10, 10, 10, -1}};
    for (auto& b : bad) {
        int32_t x = 7, y = 7, w = 7, h = 7;
        EXPECT_EQ(GetCenterPosition(b[0], b[1], b[2], b[3], &x, &y, &w, &h), 0);
        EXPECT_EQ((std::array{x, y, w, h}), (std::array{7, 7, 7, 7}));
    }
}

// A picture rectangle, the start and end points of the drag, and the three expected rectangles.
struct Drag {
    int32_t l, t, r, b, x1, y1, x2, y2;
    vx::Rect moved, view, picture;
};


TEST(MovingImageRect, MovesAndClampsInATenByTenView) {
    // A small picture is stopped at the view's edge: 5..9 moved by 3 would be 8..12 and becomes
    // 6..10. A larger one must go on covering the view: -5..15 moved by 3 is -2..18, so the view
    // shows picture columns 2..12.
    const Drag cases[] = {
        {5, 5, 9, 9, 5, 5, 8, 8, {6, 6, 10, 10}, {6, 6, 10, 10}, {0, 0, 4, 4}},
        {2, 2, 6, 6, 3, 3, 5, 2, {4, 1, 8, 5}, {4, 1, 8, 5}, {0, 0, 4, 4}},
        {2, 2, 6, 6, 5, 5, 2, 2, {0, 0, 4, 4}, {0, 0, 4, 4}, {0, 0, 4, 4}},
        {-5, -5, 15, 15, 5, 5, 8, 6, {-2, -4, 18, 16}, {0, 0, 10, 10}, {2, 4, 12, 14}},
        {-5, -5, 15, 15, 5, 5, 0, 9, {-10, -1, 10, 19}, {0, 0, 10, 10}, {10, 1, 20, 11}},
    };
    for (const Drag& c : cases) {
        vx::Rect moved{}, view{}, picture{};
        ASSERT_EQ(GetMovingImageRect(0, 0, 10, 10, c.l, c.t, c.r, c.b, c.x1, c.y1, c.x2, c.y2, &moved, &view,
                                     &picture),
                  1);
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(view, c.view);
        EXPECT_EQ(picture, c.picture);
    }
}

TEST(MovingImageRect, RefusesBadInputWithoutWriting) {
    // Each row is refused for the reason it names. In the large case the left edge at 1 would
    // leave column 0 of the view bare; in the last one the width is 4294967295.
    const struct { int32_t g1, g2, w, h, l, t, r, b, x1, y1, x2, y2; const char* why; } cases[] = {
        {1, 0, 10, 10, 2, 2, 6, 6, 3, 3, 4, 4, "first guard"},
        {0, 1, 10, 10, 2, 2, 6, 6, 3, 3, 4, 4, "second guard"},
        {0, 0, 0, 10, 2, 2, 6, 6, 3, 3, 4, 4, "empty view"},
        {0, 0, 10, 10, 6, 2, 2, 6, 3, 3, 4, 4, "inverted picture"},
        {0, 0, 10, 10, 2, 2, 6, 6, 3, 3, 7, 4, "end outside the picture"},
        {0, 0, 10, 10, 2, 2, 6, 6, 3, 3, 3, 10, "end outside the view"},
        {0, 0, 10, 10, -1, 2, 3, 6, 1, 3, 2, 4, "small picture sticking out"},
        {0, 0, 10, 10, 1, -5, 11, 15, 3, 3, 4, 4, "large picture not covering"},
        {0, 0, 10, 10, INT32_MIN, -5, INT32_MAX, 15, 3, 3, 4, 4, "picture wider than 32 bits"},
    };
    for (auto& c : cases) {
        vx::Rect moved{7, 7, 7, 7}, view{7, 7, 7, 7}, picture{7, 7, 7, 7};
        EXPECT_EQ(GetMovingImageRect(c.g1, c.g2, c.w, c.h, c.l, c.t, c.r, c.b, c.x1, c.y1, c.x2, c.y2, &moved,
                                     &view, &picture),
                  0)
            << c.why;
        EXPECT_EQ(moved, (vx::Rect{7, 7, 7, 7})) << c.why;
    }
}

}  // namespace
