// Small pictures of a film for the operator (its thumbnail and preview):
// the page sampled down, and written as PNG.
#pragma once

#include <cstdint>
#include <vector>

#include "printer.h"
#include "raster.h"

namespace vx {

// Pixels from the top, one byte (gray) or three (red, green, blue) each.
struct Picture {
    int32_t width = 0, height = 0;
    int channels = 1;
    std::vector<uint8_t> pixels;
    bool empty() const { return pixels.empty(); }
};

// The page at most `longSide` pixels on its longer side (never larger than
// it is), each pixel the mean of up to four samples of its area: cheap
// enough to take before a film is answered.
VX_PRINTING_API Picture SamplePicture(const PixelRows& page, int32_t longSide);
// The picture as a PNG file's bytes; empty when it cannot be made.
VX_PRINTING_API std::vector<uint8_t> EncodePng(const Picture& picture);

}  // namespace vx
