// Where a pixel of a bottom-up 24-bit surface lies in its memory.
#pragma once

#include <cstdint>

#include "raster.h"

namespace lumbra {

inline bool Inside(int32_t width, int32_t height, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < width && y < height;
}

// Byte offset of (x, y), y = 0 being the top row; the position must be inside.
inline uint64_t PixelOffset(int32_t width, int32_t height, int32_t x, int32_t y) {
    return uint64_t(height - 1 - y) * vx::SurfaceStride(width) + 3 * uint64_t(x);
}

// Width x height as a count, 0 when either is not positive.
inline uint64_t PixelCount(int32_t width, int32_t height) {
    return width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) : 0;
}

}  // namespace lumbra
