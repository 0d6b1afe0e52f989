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
    const struct { const char* why; int32_t width, height; int channels; bool gray; } cases[] = {
        {"a small gray picture, one part", 40, 30, 1, true},
        {"a large gray picture, two parts", 1500, 1000, 1, true},
        {"a large colour picture, two parts", 900, 700, 3, false},
        {"a large gray page of three channels", 900, 700, 3, true},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> pixels(size_t(c.width) * size_t(c.height) * size_t(c.channels));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 2654435761u) >> 20);
        if (c.gray && c.channels == 3)
            for (size_t i = 0; i < pixels.size(); i += 3) pixels[i + 1] = pixels[i + 2] = pixels[i];
        const vx::PixelRows rows{pixels.data(), c.width, c.height, uint64_t(c.width) * uint64_t(c.channels), c.channels, false};
        vx::PdfPage page(595, 842, "test");
        ASSERT_TRUE(page.DrawPicture(rows, {0, 0, c.width, c.height}, 10, 10, 500, 400, false)) << c.why;
        const std::vector<uint8_t> inflated = FirstImage(page.Finish());
        // What the PDF holds: gray bytes, or red, green, blue from blue, green, red.
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < pixels.size(); i += size_t(c.channels)) {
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
