// A page's pictures as a PDF reader inflates them: every byte of the rows,
// whether the picture is deflated in one part or in two joined ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "pdf_page.h"

namespace {

// The first image stream of the document, inflated (zlib checks its checksum).
std::vector<uint8_t> FirstImage(const std::vector<uint8_t>& pdf) {
    const std::string text(pdf.begin(), pdf.end());
    const size_t image = text.find("/Subtype /Image");
    const size_t length = text.find("/Length ", image);
    const size_t stream = text.find("stream\n", length);
    if (image == std::string::npos || length == std::string::npos || stream == std::string::npos) return {};
    const size_t size = std::stoul(text.substr(length + 8));
    std::vector<uint8_t> inflated(64 << 20);
    uLongf produced = uLongf(inflated.size());
    if (uncompress(inflated.data(), &produced, pdf.data() + stream + 7, uLong(size)) != Z_OK) return {};
    inflated.resize(produced);
    return inflated;
}

TEST(PdfPage, PicturesInflateToTheirRows) {
    // Noise, and a film's page: black around long gray ramps (matches that
    // reach across the two parts' seam).
    enum Content { Noise, Runs };
    const struct { const char* why; int32_t width, height; int channels; bool gray; Content content; vx::Rect part; } cases[] = {
        {"a small gray picture, one part", 40, 30, 1, true, Noise, {}},
        {"a large gray picture, two parts", 1500, 1000, 1, true, Noise, {}},
        {"a large colour picture, two parts", 900, 700, 3, false, Noise, {}},
        {"a large gray page of three channels", 900, 700, 3, true, Noise, {}},
        {"a gray page of runs, two parts", 2479, 2479, 1, true, Runs, {}},
        {"a colour page of runs, two parts", 1200, 1000, 3, false, Runs, {}},
        {"part of a gray page, rows apart", 1500, 1000, 1, true, Runs, {100, 7, 1401, 993}},
        {"one wide row", 5000, 1, 1, true, Noise, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> pixels(size_t(c.width) * size_t(c.height) * size_t(c.channels));
        for (size_t i = 0; i < pixels.size(); ++i) {
            const size_t x = i / size_t(c.channels) % size_t(c.width), y = i / size_t(c.channels) / size_t(c.width);
            const bool inside = x > 40 && x + 40 < size_t(c.width) && y > 40 && y + 40 < size_t(c.height);
            pixels[i] = c.content == Noise ? uint8_t((i * 2654435761u) >> 20) : inside ? uint8_t((x + y / 3) % 200 + (c.gray ? 0 : i % 3 * 20)) : 0;
        }
        if (c.gray && c.channels == 3)
            for (size_t i = 0; i < pixels.size(); i += 3) pixels[i + 1] = pixels[i + 2] = pixels[i];
        const vx::PixelRows rows{pixels.data(), c.width, c.height, uint64_t(c.width) * uint64_t(c.channels), c.channels, false};
        const vx::Rect part = c.part.right > 0 ? c.part : vx::Rect{0, 0, c.width, c.height};
        vx::PdfPage page(595, 842, "test");
        ASSERT_TRUE(page.DrawPicture(rows, part, 10, 10, 500, 400, false)) << c.why;
        const std::vector<uint8_t> inflated = FirstImage(page.Finish());
        // What the PDF holds: gray bytes, or red, green, blue from blue, green, red.
        std::vector<uint8_t> expected;
        for (int32_t y = part.top; y < part.bottom; ++y)
            for (int32_t x = part.left; x < part.right; ++x) {
                const size_t i = (size_t(y) * size_t(c.width) + size_t(x)) * size_t(c.channels);
                if (c.gray) {
                    expected.push_back(pixels[i]);
                } else {
                    expected.insert(expected.end(), {pixels[i + 2], pixels[i + 1], pixels[i]});
                }
            }
        ASSERT_EQ(inflated.size(), expected.size()) << c.why;
        EXPECT_TRUE(inflated == expected) << c.why;
    }
}

}  // namespace
