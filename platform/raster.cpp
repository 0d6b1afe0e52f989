/*
 * Holds images of three bytes per pixel in memory and copies, scales and frames rectangles of
 * them. Drawing goes through a context, which points at one selected surface whose pixels the
 * drawing functions read or write. A selection is recorded in both the context and the surface,
 * and the two must change together, because selecting and deleting decide by them. Scaling passes
 * from the context overloads to one that checks and clips, then to a template that writes the rows
 * for the channel counts at hand.
 */
#include "raster.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// NewMemoryContext selects the context's own one-pixel surface at first, so drawing can
// dereference the selected pointer without a null check. A surface selected later is only
// borrowed: deleting the context does not delete it.
struct RasterContext {
    RasterSurface own;
    RasterSurface* selected = nullptr;
    vx::ScaleMode mode = vx::ScaleMode::Nearest;
};

namespace vx {
namespace {

// Rows lie bottom-up: with a height of 10, y = 0 starts 9 strides into the buffer. Nothing is
// checked here, so callers clip x and y first.
uint8_t* PixelAt(RasterSurface& s, int32_t x, int32_t y) {
    return s.bits.get() + uint64_t(s.height - 1 - y) * s.stride + 3 * uint64_t(x);
}
const uint8_t* PixelAt(const RasterSurface& s, int32_t x, int32_t y) {
    return s.bits.get() + uint64_t(s.height - 1 - y) * s.stride + 3 * uint64_t(x);
}

// The size fields are set only once the buffer exists, so a failed call leaves them as they were.
bool FillSurface(RasterSurface& s, int32_t width, int32_t height) {
    uint64_t bytes = SurfaceBytes(width, height);
    if (bytes == 0) return false;
    s.bits = vx::AllocateLarge(bytes);
    if (!s.bits) return false;
    s.width = width;
    s.height = height;
    s.stride = static_cast<uint32_t>(SurfaceStride(width));
    return true;
}

// For each target index, the source span [first, last) it covers; enlargement
// gives one-pixel spans, so pixels are replicated.
struct Span {
    int32_t first, last;
};
// When shrinking, neighbouring spans meet without overlap, so each source pixel counts once: 5
// pixels to 2 give [0, 2) and [2, 5).
std::vector<Span> AreaSpans(int32_t from, int32_t fromSize, int32_t toSize) {
    std::vector<Span> spans(toSize);
    for (int32_t i = 0; i < toSize; ++i) {
        int32_t a = int32_t(int64_t(i) * fromSize / toSize);
        int32_t b = int32_t(int64_t(i + 1) * fromSize / toSize);
        // Enlarging can yield an empty span, which would make the mean divide by zero: from 2
        // pixels to 4, index 0 has a = b = 0 and becomes [0, 1).
        if (b <= a) b = a + 1;
        spans[i] = {from + a, from + b};
    }
    return spans;
}
// Samples at the centre of each target pixel, in integers. From 5 pixels to 2 this picks 1 and 3;
// sampling at the left edges would pick 0 and 2.
std::vector<int32_t> NearestIndex(int32_t from, int32_t fromSize, int32_t toSize) {
    std::vector<int32_t> index(toSize);
    for (int32_t i = 0; i < toSize; ++i)
        index[i] = from + int32_t((2 * int64_t(i) + 1) * fromSize / (2 * int64_t(toSize)));
    return index;
}

}  // namespace

// Rounds the row up to a multiple of four bytes: 5 pixels are 15 bytes and take 16. A negative
// width counts as 0.
uint64_t SurfaceStride(int32_t width) {
    return (3 * uint64_t(width < 0 ? 0 : width) + 3) / 4 * 4;
}

// Returns 0 for an empty or too large surface, which FillSurface takes as a refusal. The product
// of two 32-bit sizes fits in 64 bits, so the limit is compared with the true size.
uint64_t SurfaceBytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    uint64_t bytes = SurfaceStride(width) * uint64_t(height);
    return bytes > kMaxSurfaceBytes ? 0 : bytes;
}

RasterSurface* NewSurface(int32_t width, int32_t height) {
    auto* s = new (std::nothrow) RasterSurface;
    if (!s) return nullptr;
    if (!FillSurface(*s, width, height)) {
        delete s;
        return nullptr;
    }
    return s;
}

// Refuses a surface still selected, since its context would keep a dangling pointer, and a
// placeholder, since that is a member of its context and not a heap object of its own.
bool DeleteSurface(RasterSurface* surface) {
    if (!surface || surface->placeholder || surface->selectedInto) return false;
    delete surface;
    return true;
}

RasterContext* NewMemoryContext() {
    auto* c = new (std::nothrow) RasterContext;
    if (!c) return nullptr;
    if (!FillSurface(c->own, 1, 1)) {
        delete c;
        return nullptr;
    }
    c->own.placeholder = true;
    c->own.selectedInto = c;
    c->selected = &c->own;
    return c;
}

bool DeleteContext(RasterContext* context) {
    if (!context) return false;
    // Detaches the borrowed surface, so that it can be selected elsewhere or deleted afterwards.
    if (context->selected != &context->own) context->selected->selectedInto = nullptr;
    delete context;
    return true;
}

// Returns the surface selected before, so the caller can select it again later. Null means nothing
// changed: an argument was null, or the surface is already selected into another context.
RasterSurface* SelectSurface(RasterContext* context, RasterSurface* surface) {
    if (!context || !surface) return nullptr;
    if (surface == context->selected) return surface;
    if (surface->selectedInto) return nullptr;
    RasterSurface* previous = context->selected;
    previous->selectedInto = nullptr;
    surface->selectedInto = context;
    context->selected = surface;
    return previous;
}

RasterSurface* SelectedSurface(const RasterContext* context) {
    return context ? context->selected : nullptr;
}

void SetScaleMode(RasterContext* context, ScaleMode mode) {
    if (context) context->mode = mode;
}

bool CopyRect(RasterContext* target, int32_t dx, int32_t dy, int32_t w, int32_t h,
              const RasterContext* source, int32_t sx, int32_t sy) {
    if (!target || !source || w < 0 || h < 0) return false;
    RasterSurface& to = *target->selected;
    const RasterSurface& from = *source->selected;
    // Clip in 64 bits so that no coordinate sum can overflow.
    int64_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    // Narrows [lo, hi) to the offsets whose position falls in [0, limit). With w = 10, dx = -3 and
    // a target 5 wide, it leaves 3 to 8, which land on columns 0 to 4.
    auto clip = [](int64_t& lo, int64_t& hi, int64_t origin, int64_t limit) {
        if (origin + lo < 0) lo = -origin;
        if (origin + hi > limit) hi = limit - origin;
    };
    clip(x0, x1, dx, to.width);
    clip(x0, x1, sx, from.width);
    clip(y0, y1, dy, to.height);
    clip(y0, y1, sy, from.height);
    // Nothing left after clipping is a success, not an error.
    if (x0 >= x1 || y0 >= y1) return true;
    const size_t rowBytes = size_t(x1 - x0) * 3;
    for (int64_t y = y0; y < y1; ++y) {
        std::memmove(PixelAt(to, int32_t(dx + x0), int32_t(dy + y)),
                     PixelAt(from, int32_t(sx + x0), int32_t(sy + y)), rowBytes);
    }
    return true;
}

namespace {

// One target pixel of T channels (blue-green-red, or gray) from one source pixel of C channels.
template <int T, int C>
void PutPixel(uint8_t* out, const uint8_t* p) {
    out[0] = p[0];
    if (T == 3) {
        out[1] = p[C == 3 ? 1 : 0];
        out[2] = p[C == 3 ? 2 : 0];
    }
}

// The clip bounds count from the corner of the target rectangle, not of the image, so clipping
// does not shift the scale. Source coordinates are not checked here; ScaledCopy has done it.
template <int T, int C>
void ScaleRows(const PixelTarget& dst, Rect to, const PixelRows& src, Rect from, ScaleMode mode, int32_t cx0, int32_t cy0,
               int32_t cx1, int32_t cy1) {
    const int32_t tw = to.right - to.left, th = to.bottom - to.top;
    const int32_t fw = from.right - from.left, fh = from.bottom - from.top;
    const auto outAt = [&](int32_t x, int32_t y) { return dst.Row(y) + T * uint64_t(x); };
    if (tw == fw && th == fh) {  // same size: rows copied as they are
        for (int32_t j = cy0; j < cy1; ++j) {
            uint8_t* out = outAt(to.left + cx0, to.top + j);
            const uint8_t* in = src.Row(from.top + j) + C * uint64_t(from.left + cx0);
            if (C == T) {
                std::memcpy(out, in, size_t(cx1 - cx0) * T);
            } else {
                for (int32_t i = cx0; i < cx1; ++i, out += T, in += C) PutPixel<T, C>(out, in);
            }
        }
        return;
    }
    if (mode == ScaleMode::Nearest) {
        const auto xs = NearestIndex(from.left, fw, tw);
        const auto ys = NearestIndex(from.top, fh, th);
        for (int32_t j = cy0; j < cy1; ++j) {
            uint8_t* out = outAt(to.left + cx0, to.top + j);
            const uint8_t* row = src.Row(ys[j]);
            for (int32_t i = cx0; i < cx1; ++i, out += T) PutPixel<T, C>(out, row + C * size_t(xs[i]));
        }
        return;
    }
    const auto xs = AreaSpans(from.left, fw, tw);
    const auto ys = AreaSpans(from.top, fh, th);
    for (int32_t j = cy0; j < cy1; ++j) {
        uint8_t* out = outAt(to.left + cx0, to.top + j);
        const Span ry = ys[j];
        for (int32_t i = cx0; i < cx1; ++i, out += T) {
            const Span rx = xs[i];
            uint64_t sum[C] = {};
            for (int32_t y = ry.first; y < ry.last; ++y) {
                const uint8_t* p = src.Row(y) + C * size_t(rx.first);
                for (int32_t x = rx.first; x < rx.last; ++x, p += C)
                    for (int c = 0; c < C; ++c) sum[c] += p[c];
            }
            const uint64_t n = uint64_t(rx.last - rx.first) * uint64_t(ry.last - ry.first);
            uint8_t mean[C];
            // Adding half the count rounds to nearest: 10 and 11 sum to 21, and (21 + 1) / 2 gives
            // 11.
            for (int c = 0; c < C; ++c) mean[c] = uint8_t((sum[c] + n / 2) / n);
            PutPixel<T, C>(out, mean);
        }
    }
}

}  // namespace

bool ScaledCopy(RasterContext* target, Rect to, const RasterContext* source, Rect from) {
    if (!target || !source) return false;
    const RasterSurface& src = *source->selected;
    return ScaledCopy(target, to, PixelRows{src.bits.get(), src.width, src.height, src.stride, 3, true}, from);
}

// The mode comes from the target context; one set on a source context has no effect.
bool ScaledCopy(RasterContext* target, Rect to, const PixelRows& src, Rect from) {
    if (!target) return false;
    return ScaledCopy(TargetOf(*target->selected), to, src, from, target->mode);
}

// The source rectangle must lie wholly inside the source, while the target rectangle may hang over
// its image and is clipped. A gray target takes only a gray source, as no colour conversion is
// done.
bool ScaledCopy(const PixelTarget& dst, Rect to, const PixelRows& src, Rect from, ScaleMode mode) {
    if (!dst.bits || !src.bits || (src.channels != 1 && src.channels != 3)) return false;
    if (dst.channels != 3 && !(dst.channels == 1 && src.channels == 1)) return false;
    const int64_t tw = int64_t(to.right) - to.left, th = int64_t(to.bottom) - to.top;
    const int64_t fw = int64_t(from.right) - from.left, fh = int64_t(from.bottom) - from.top;
    if (tw <= 0 || th <= 0 || fw <= 0 || fh <= 0) return false;
    if (from.left < 0 || from.top < 0 || from.right > src.width || from.bottom > src.height) return false;
    // ScaleRows works out these sizes in 32 bits, where a larger difference would overflow.
    if (tw > INT32_MAX || th > INT32_MAX) return false;
    // Only the visible part of the target is computed.
    const int32_t cx0 = int32_t(std::max<int64_t>(0, -int64_t(to.left)));
    // For example, a target from -20 to 80 on an image 50 wide keeps offsets 20 to 70 of its 100.
    const int32_t cy0 = int32_t(std::max<int64_t>(0, -int64_t(to.top)));
    const int32_t cx1 = int32_t(std::min<int64_t>(tw, int64_t(dst.width) - to.left));
    const int32_t cy1 = int32_t(std::min<int64_t>(th, int64_t(dst.height) - to.top));
    if (cx0 >= cx1 || cy0 >= cy1) return true;
    if (dst.channels == 1) {
        ScaleRows<1, 1>(dst, to, src, from, mode, cx0, cy0, cx1, cy1);
    } else if (src.channels == 1) {
        ScaleRows<3, 1>(dst, to, src, from, mode, cx0, cy0, cx1, cy1);
    } else {
        ScaleRows<3, 3>(dst, to, src, from, mode, cx0, cy0, cx1, cy1);
    }
    return true;
}

bool FillFramedRect(RasterContext* context, Rect r) {
    if (!context || r.right <= r.left || r.bottom <= r.top) return false;
    RasterSurface& s = *context->selected;
    const int32_t x0 = std::max(r.left, 0), x1 = std::min(r.right, s.width);
    const int32_t y0 = std::max(r.top, 0), y1 = std::min(r.bottom, s.height);
    for (int32_t y = y0; y < y1; ++y) {
        // Edges are tested against the unclipped rectangle, so a side lying outside the surface is
        // not drawn at the surface's border instead.
        const bool edgeRow = y == r.top || y == r.bottom - 1;
        uint8_t* p = PixelAt(s, x0, y);
        for (int32_t x = x0; x < x1; ++x, p += 3) {
            const uint8_t v = (edgeRow || x == r.left || x == r.right - 1) ? 0 : 255;
            p[0] = p[1] = p[2] = v;
        }
    }
    return true;
}

}  // namespace vx
