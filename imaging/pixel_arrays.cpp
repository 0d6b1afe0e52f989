// Conversions between surfaces and one-byte-per-pixel arrays, and border
// whitening. Array index y * width + x is picture position (x, y), top row first.
#include "lumbra.h"
#include "pixel_layout.h"

namespace {

// The luminance weighting, summed in exactly this order in double precision:
// 65 pure gray levels come out one lower because the sum lies just under them.
uint8_t GrayOf(uint32_t colour) {
    // Red sits in the low byte, the order GetDibBitmapPixel returns. Pure blue, 0xFF0000, gives
    // 255 * 0.114 = 29.07, and the cast cuts it to 29.
    const double r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    double sum = g * 0.587;
    sum = sum + r * 0.299;
    sum = sum + b * 0.114;
    return static_cast<uint8_t>(static_cast<int32_t>(sum));
}

// Whether an array of `length` bytes holds one byte per pixel. The count is 64-bit, so large
// dimensions don't overflow, and the sign of `length` is tested before the cast, which would turn
// a negative one into a huge capacity. A longer array is accepted.
bool FitsArray(int32_t width, int32_t height, int32_t length) {
    const uint64_t count = lumbra::PixelCount(width, height);
    return count != 0 && length > 0 && count <= uint64_t(length);
}

}  // namespace

LUMBRA_API int32_t DibSectinToGrayArray(const uint8_t* pixels, int32_t width, int32_t height, uint8_t* gray,
                                        int32_t length) {
    if (!pixels || !gray || !FitsArray(width, height, length)) return 0;
    uint8_t* out = gray;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t colour = GetDibBitmapPixel(pixels, width, height, x, y);
            // A real colour has its top byte clear, so even white is 0x00FFFFFF and can't be
            // mistaken for this failure value.
            if (colour == 0xFFFFFFFFu) return 0;
            *out++ = GrayOf(colour);
        }
    }
    return 1;
}

LUMBRA_API int32_t GrayArrayToDottedArray(const uint8_t* gray, int32_t width, int32_t height, uint8_t* dotted,
                                          int32_t length, uint8_t threshold) {
    if (!gray || !dotted || threshold == 0 || !FitsArray(width, height, length)) return 0;
    const uint64_t count = lumbra::PixelCount(width, height);
    // Dark pixels become dots, the threshold itself included: with 128, a gray of 128 gives 1 and
    // 129 gives 0. The one `length` is checked for both arrays, so each must hold width * height
    // bytes.
    for (uint64_t i = 0; i < count; ++i) dotted[i] = gray[i] <= threshold ? 1 : 0;
    return 1;
}

// Takes no array length: the caller must supply width * height gray bytes and a surface of the
// same dimensions.
LUMBRA_API int32_t CopyGrayArrayToDibSectoin(const uint8_t* gray, int32_t width, int32_t height, uint8_t* pixels) {
    if (!gray || !pixels || lumbra::PixelCount(width, height) == 0) return 0;
    const uint8_t* in = gray;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x, ++in) {
            const uint32_t v = *in;
            // The gray is repeated in all three channels, so 0x80 becomes 0x808080.
            SetDibBitmapPixel(pixels, width, height, x, y, v | v << 8 | v << 16);
        }
    }
    return 1;
}

LUMBRA_API int32_t CopyDottedArrayToDibsection(const uint8_t* dotted, int32_t width, int32_t height, uint32_t colour,
                                               uint8_t* pixels) {
    if (!dotted || !pixels || lumbra::PixelCount(width, height) == 0) return 0;
    const uint8_t* in = dotted;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x, ++in) {
            // Only the value 1 paints. Any other value leaves the surface's pixel as it was, so
            // dots can be laid over an existing picture.
            if (*in == 1 && !SetDibBitmapPixel(pixels, width, height, x, y, colour)) return 0;
        }
    }
    return 1;
}

LUMBRA_API int32_t CopyTargetPixelToDottedArray(const uint8_t* pixels, int32_t width, int32_t height, uint8_t* out,
                                                int32_t length, uint32_t target, uint8_t mark) {
    if (!pixels || !out || !FitsArray(width, height, length)) return 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // All 32 bits are compared, so a target with anything in its top byte matches no
            // pixel. Non-matching positions are written as 0, not left alone.
            const uint32_t colour = GetDibBitmapPixel(pixels, width, height, x, y);
            *out++ = colour == target ? mark : 0;
        }
    }
    return 1;
}

LUMBRA_API int32_t CleanRectangleBorder(uint8_t* bytes, int32_t length, int32_t rowLength, int32_t rows,
                                        int32_t thickness) {
    if (!bytes || rowLength <= 0 || rows <= 0 || thickness <= 0) return 0;
    // The length must match exactly, since the bottom band is located by counting back from the
    // end.
    if (uint64_t(length) != uint64_t(rowLength) * uint64_t(rows) || length <= 0) return 0;
    // A border thicker than the array would reach outside it.
    if (thickness > rows || thickness > rowLength) return 0;
    // Top and bottom rows are whitened as two contiguous runs. With rows of 10 bytes, 5 rows and
    // thickness 2, the band is 20 bytes: 0 to 19 and 30 to 49.
    const uint64_t band = uint64_t(thickness) * uint64_t(rowLength);
    for (uint64_t i = 0; i < band; ++i) {
        bytes[i] = 255;
        bytes[uint64_t(length) - band + i] = 255;
    }
    // Left and right edges of each row. Corners, and bands that meet in a small array, are written
    // twice with the same 255, which changes nothing.
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t* first = bytes + uint64_t(row) * uint64_t(rowLength);
        for (int32_t i = 0; i < thickness; ++i) {
            first[i] = 255;
            first[rowLength - 1 - i] = 255;
        }
    }
    return 1;
}
