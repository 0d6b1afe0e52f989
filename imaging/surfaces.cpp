/*
 * Creates surfaces and reads or writes single pixels in their memory. Reader and writer share one
 * bounds test and one offset calculation, so they agree on the bottom-up layout.
 */
#include "lumbra.h"
#include "pixel_layout.h"

LUMBRA_API RasterSurface* CreateDIBSectionX(int32_t width, int32_t height, uint8_t** pixels) {
    RasterSurface* s = vx::NewSurface(width, height);
    if (s && pixels) *pixels = s->bits.get();
    return s;
}

LUMBRA_API uint32_t GetDibBitmapPixel(const uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y) {
    if (!pixels || !lumbra::Inside(width, height, x, y)) return 0xFFFFFFFFu;
    const uint8_t* p = pixels + lumbra::PixelOffset(width, height, x, y);
    // Memory holds blue, green, red; the colour value has red lowest. Bytes 10 20 30 (hex) read as
    // 0x102030.
    return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
}

LUMBRA_API int32_t SetDibBitmapPixel(uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y,
                                     uint32_t colour) {
    if (!pixels || !lumbra::Inside(width, height, x, y)) return 0;
    uint8_t* p = pixels + lumbra::PixelOffset(width, height, x, y);
    p[0] = uint8_t(colour >> 16);
    p[1] = uint8_t(colour >> 8);
    p[2] = uint8_t(colour);
    return 1;
}
