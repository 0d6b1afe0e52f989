#include <gtest/gtest.h>

#include <string>

#include "text_line.h"

namespace {

// The rows and columns the text's ink reaches.
struct Extent {
    int top = -1, bottom = -1, left = -1, right = -1;
};
Extent InkOf(const vx::TextCoverage& t) {
    Extent e;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            if (t.cover[size_t(y) * size_t(t.width) + size_t(x)] < 128) continue;
            if (e.top < 0) e.top = y;
            e.bottom = y;
            e.left = e.left < 0 ? x : std::min(e.left, x);
            e.right = std::max(e.right, x);
        }
    return e;
}

// A short text is drawn large and centred; a longer one smaller to fit the
// width; one too long even at the smallest size is cut, so that its ink
// stays inside the box, and ends in an ellipsis (three dots, no letter).
TEST(TextLine, ATextFitsItsBoxLargeSmallerOrCut) {
    const auto shortText = vx::DrawTextLine("HEAD", 600, 60);
    ASSERT_TRUE(shortText);
    const Extent big = InkOf(*shortText);
    EXPECT_GE(big.bottom - big.top, 25) << "capitals about two thirds of the box high";
    EXPECT_NEAR((big.left + big.right) / 2, 300, 6) << "centred";

    const auto longer = vx::DrawTextLine("HEAD CT WITH CONTRAST 5 MM AXIAL", 600, 60);
    ASSERT_TRUE(longer);
    const Extent smaller = InkOf(*longer);
    EXPECT_LT(smaller.bottom - smaller.top, big.bottom - big.top) << "shrunk";
    EXPECT_GE(smaller.left, 0);
    EXPECT_GT(smaller.right - smaller.left, 450) << "as wide as the box holds";

    const std::string tooLong(64, 'W');
    const auto cut = vx::DrawTextLine(tooLong, 300, 60);
    ASSERT_TRUE(cut);
    const Extent kept = InkOf(*cut);
    EXPECT_GT(kept.right, 250) << "fills the width";
    EXPECT_LT(kept.right, 300);
    // The last ink is the ellipsis: dots on the baseline only, nothing as high as a W.
    int lastColumnTop = 60;
    for (int x = kept.right - 3; x <= kept.right; ++x)
        for (int y = 0; y < 60; ++y)
            if (cut->cover[size_t(y) * 300 + size_t(x)] >= 128) lastColumnTop = std::min(lastColumnTop, y);
    EXPECT_GT(lastColumnTop, kept.top + (kept.bottom - kept.top) / 2) << "an ellipsis ends it";
}

TEST(TextLine, ChineseIsDrawnWithAFontThatHasIt) {
    const auto text = vx::DrawTextLine("张三", 200, 60);
    ASSERT_TRUE(text);
    const Extent e = InkOf(*text);
    EXPECT_GT(e.right - e.left, 40) << "two glyphs, not empty boxes of nothing";
    int ink = 0;
    for (uint8_t c : text->cover) ink += c >= 128;
    EXPECT_GT(ink, 150);
}

}  // namespace
