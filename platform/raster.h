// Pictures in memory and the drawing contexts that hold them: our stand-in
// for the operating system's bitmap and memory-context services.
//
// A surface is 24 bits per pixel, rows bottom-up with a stride of 3 x width
// rounded up to 4 bytes, each pixel blue, green, red, zero-filled when new.
// A context always holds exactly one surface: a new context holds a 1x1
// placeholder of its own, and selecting a surface gives back the one it
// displaced, which the caller selects back before deleting the context.
#pragma once

#include <cstdint>
#include <memory>

#include "large_buffer.h"

struct RasterContext;

struct RasterSurface {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t stride = 0;
    vx::LargeBuffer bits;
    RasterContext* selectedInto = nullptr;
    bool placeholder = false;
};

namespace vx {

// Largest pixel memory a surface may have; larger requests are refused, not allocated.
constexpr uint64_t kMaxSurfaceBytes = uint64_t{1} << 30;

enum class ScaleMode {
    Nearest,  // pixels picked, replicated when enlarging
    Smooth,   // pixels averaged over the area each target pixel covers when reducing
};

struct Rect {
    int32_t left, top, right, bottom;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Stride of a row of the given width, computed without overflow.
uint64_t SurfaceStride(int32_t width);
// Pixel memory of width x height, or 0 when the size is not positive or above the limit.
uint64_t SurfaceBytes(int32_t width, int32_t height);

RasterSurface* NewSurface(int32_t width, int32_t height);
// Fails for null, for a placeholder and for a surface still held by a context.
bool DeleteSurface(RasterSurface* surface);

struct SurfaceDeleter {
    void operator()(RasterSurface* s) const { DeleteSurface(s); }
};
using SurfacePtr = std::unique_ptr<RasterSurface, SurfaceDeleter>;

RasterContext* NewMemoryContext();
// Deleting a context frees its placeholder; a surface it still holds becomes free.
bool DeleteContext(RasterContext* context);

struct ContextDeleter {
    void operator()(RasterContext* c) const { DeleteContext(c); }
};
using ContextPtr = std::unique_ptr<RasterContext, ContextDeleter>;

// Puts the surface into the context and returns the one it displaced; null
// (and nothing changed) when either is null or the surface is held elsewhere.
RasterSurface* SelectSurface(RasterContext* context, RasterSurface* surface);
RasterSurface* SelectedSurface(const RasterContext* context);
void SetScaleMode(RasterContext* context, ScaleMode mode);

// Copies w x h pixels from (sx, sy) of the source to (dx, dy) of the target,
// clipped to both surfaces; target pixels whose source lies outside keep their value.
bool CopyRect(RasterContext* target, int32_t dx, int32_t dy, int32_t w, int32_t h,
              const RasterContext* source, int32_t sx, int32_t sy);

// Scales the source rectangle into the target rectangle with the target's
// scale mode. The source rectangle must lie inside the source surface and
// both must have a positive size; the target is clipped to its surface.
bool ScaledCopy(RasterContext* target, Rect to, const RasterContext* source, Rect from);

// Pixels to scale from without a surface of their own: an image's samples,
// gray (one byte) or blue-green-red (three), in rows from the top.
struct PixelRows {
    const uint8_t* bits = nullptr;
    int32_t width = 0, height = 0;
    uint64_t stride = 0;  // bytes from one row to the next
    int channels = 3;     // 1 or 3
    bool bottomUp = false;
    const uint8_t* Row(int32_t y) const { return bits + uint64_t(bottomUp ? height - 1 - y : y) * stride; }
};
bool ScaledCopy(RasterContext* target, Rect to, const PixelRows& source, Rect from);
// A surface's pixels as rows (bottom-up, blue-green-red).
inline PixelRows RowsOf(const RasterSurface& s) { return {s.bits.get(), s.width, s.height, s.stride, 3, true}; }

// Pixels to scale into: a surface's, or a gray page's (one byte a pixel,
// rows from the top), which takes only gray sources.
struct PixelTarget {
    uint8_t* bits = nullptr;
    int32_t width = 0, height = 0;
    uint64_t stride = 0;
    int channels = 3;
    bool bottomUp = false;
    uint8_t* Row(int32_t y) const { return bits + uint64_t(bottomUp ? height - 1 - y : y) * stride; }
};
// A surface's pixels to draw into.
inline PixelTarget TargetOf(RasterSurface& s) { return {s.bits.get(), s.width, s.height, s.stride, 3, true}; }
// Rows [top, bottom) of a target as a target of their own, their first row
// at 0: what is drawn into it at `to` shifted up by `top` lands where it
// would in the whole target, and nothing lands outside the band.
inline PixelTarget BandOf(const PixelTarget& t, int32_t top, int32_t bottom) {
    PixelTarget band = t;
    band.bits = t.bits + uint64_t(t.bottomUp ? t.height - bottom : top) * t.stride;
    band.height = bottom - top;
    return band;
}
// Scales the source rectangle into the target rectangle, clipped to the target.
bool ScaledCopy(const PixelTarget& target, Rect to, const PixelRows& source, Rect from, ScaleMode mode);

// A white rectangle outlined by a one-pixel black line, clipped to the surface.
bool FillFramedRect(RasterContext* context, Rect r);

}  // namespace vx
