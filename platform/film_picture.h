// Small pictures of a film for the operator (its thumbnail and preview):
// the page sampled down, and written as PNG.
#pragma once

#include <cstdint>
#include <vector>

#include "printer.h"
#include "raster.h"

namespace vx {

// Pixels from the top, one byte (gray) or three (blue, green, red, as the
// page has them) each.
struct Picture {
    int32_t width = 0, height = 0;
    int channels = 1;
    std::vector<uint8_t> pixels;
    bool empty() const { return pixels.empty(); }
    PixelRows Rows() const { return {pixels.data(), width, height, uint64_t(width) * uint64_t(channels), channels, false}; }
};

// The page at most `longSide` pixels on its longer side (never larger than
// it is): copied where it fits, each pixel the mean of four samples of its
// area where it shrinks less than twice, else its middle sample. Cheap
// enough to take before a film is answered (well under a millisecond for
// a page of 2480 x 3508).
VX_PRINTING_API Picture SamplePicture(const PixelRows& page, int32_t longSide);
// The picture as a PNG file's bytes (gray, or red-green-blue); empty when
// it cannot be made.
VX_PRINTING_API std::vector<uint8_t> EncodePng(const Picture& picture);

}  // namespace vx
