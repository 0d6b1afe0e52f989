#include <algorithm>
#include <cstring>
#include <new>

#include "command_reader.h"
#include "dimse_elements.h"
#include "lumbra.h"
#include "print_objects.h"
#include "vectorised.h"

namespace pvx {
namespace {

// What one N-SET says about its image; values are 0 until their element is met.
struct ImageDescription {
    uint16_t samplesPerPixel = 0;
    char photometric[16] = {};
    uint16_t rows = 0;
    uint16_t columns = 0;
    uint16_t bitsAllocated = 0;
    uint16_t bitsStored = 0;
    std::optional<uint16_t> planarConfiguration;  // 0: by pixel, 1: by plane
    bool reverse = false;                         // the image box's Polarity is REVERSE
};

constexpr uint32_t kPixelData = Tag(0x7FE0, 0x0010);

// Elements whose content the walk enters instead of stepping over them.
bool Entered(const ElementHeader& h) {
    return h.length == kUndefinedLength || h.tag == Tag(0x2020, 0x0110) || h.tag == Tag(0x2020, 0x0111) ||
           h.tag == Tag(0xFFFE, 0xE000);
}

void Remember(ImageDescription& d, uint32_t tag, std::span<const uint8_t> value) {
    const uint16_t v = value.size() >= 2 ? uint16_t(value[0] | value[1] << 8) : 0;
    switch (tag) {
    case Tag(0x0028, 0x0002): d.samplesPerPixel = v; break;
    case Tag(0x0028, 0x0010): d.rows = v; break;
    case Tag(0x0028, 0x0011): d.columns = v; break;
    case Tag(0x0028, 0x0100): d.bitsAllocated = v; break;
    case Tag(0x0028, 0x0101): d.bitsStored = v; break;
    case Tag(0x0028, 0x0006): d.planarConfiguration = v; break;
    case Tag(0x2020, 0x0020): d.reverse = value.size() >= 7 && std::memcmp(value.data(), "REVERSE", 7) == 0; break;
    case Tag(0x0028, 0x0004):
        std::memset(d.photometric, 0, sizeof d.photometric);
        std::copy_n(value.begin(), std::min(value.size(), sizeof d.photometric - 1), d.photometric);
        break;
    }
}

bool IsDescription(uint32_t tag) {
    switch (tag) {
    case Tag(0x0028, 0x0002):
    case Tag(0x0028, 0x0004):
    case Tag(0x0028, 0x0006):
    case Tag(0x2020, 0x0020):
    case Tag(0x0028, 0x0010):
    case Tag(0x0028, 0x0011):
    case Tag(0x0028, 0x0100):
    case Tag(0x0028, 0x0101): return true;
    default: return false;
    }
}

// Walks the data set, reading further fragments as the walk needs them,
// up to the Pixel Data element; gives its offset in a.dataSet.
std::optional<size_t> FindPixelData(Association& a, ImageDescription& d) {
    uint64_t offset = 0;
    for (;;) {
        if (offset + 8 > a.dataSet.size()) {
            if (!ReceiveMoreDataSet(a)) return std::nullopt;
            continue;
        }
        const ElementHeader header = *HeaderAt(a.dataSet, size_t(offset));
        if (header.tag == kPixelData) return size_t(offset);
        if (IsDescription(header.tag)) {
            const size_t wanted = std::min<uint32_t>(header.length, sizeof d.photometric - 1);
            while (a.dataSet.size() - offset - 8 < wanted && ReceiveMoreDataSet(a)) {
            }
            const size_t have = std::min<size_t>(wanted, a.dataSet.size() - size_t(offset) - 8);
            Remember(d, header.tag, std::span<const uint8_t>(a.dataSet).subspan(size_t(offset) + 8, have));
        }
        offset += Entered(header) ? 8 : 8 + uint64_t(header.length);
    }
}

// 16-bit samples to gray: trunc(w x 255/4096), exact in integers; the
// 12-bit range maps over 0..254, anything above it is white.
inline uint8_t WordToGray(uint32_t word) { return uint8_t(std::min<uint32_t>((word * 255) >> 12, 255)); }

enum class Layout { RgbPlanes, RgbPixels, Gray8, Gray16, Unsupported };

Layout LayoutOf(const ImageDescription& d) {
    if (std::strncmp(d.photometric, "RGB", 3) == 0) {
        // Planar Configuration says how the colours lie; without it, three
        // samples per pixel are read as planes.
        const bool planes = d.planarConfiguration ? *d.planarConfiguration == 1 : d.samplesPerPixel == 3;
        return planes ? Layout::RgbPlanes : Layout::RgbPixels;
    }
    if (d.bitsStored == 8) return Layout::Gray8;
    if (d.bitsAllocated == 16) return Layout::Gray16;
    return Layout::Unsupported;
}

uint64_t BytesNeeded(Layout layout, uint64_t pixelCount) {
    switch (layout) {
    case Layout::RgbPlanes:
    case Layout::RgbPixels: return 3 * pixelCount;
    case Layout::Gray16: return 2 * pixelCount;
    default: return pixelCount;
    }
}

// The row loops of gray images.

VECTORISED void GrayRow8(const uint8_t* samples, uint8_t* gray, uint64_t w, bool inverted) {
    for (uint64_t x = 0; x < w; ++x) gray[x] = inverted ? uint8_t(255 - samples[x]) : samples[x];
}

VECTORISED void GrayRow16(const uint8_t* samples, uint8_t* gray, uint64_t w, bool inverted) {
    for (uint64_t x = 0; x < w; ++x) {
        const uint8_t v = WordToGray(samples[2 * x] | samples[2 * x + 1] << 8);
        gray[x] = inverted ? uint8_t(255 - v) : v;
    }
}

// Writes a row of gray levels as blue-green-red pixels.
VECTORISED void PutGrayRow(uint8_t* p, const uint8_t* gray, uint64_t w) {
    for (uint64_t x = 0; x < w; ++x) p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = gray[x];
}

// The Pixel Data: a byte by index, 0 past the end; a whole row, when it is there.
struct SampleBytes {
    const uint8_t* data;
    uint64_t size;
    uint8_t operator()(uint64_t i) const { return i < size ? data[i] : 0; }
    const uint8_t* Row(uint64_t offset, uint64_t length) const {
        return offset <= size && length <= size - offset ? data + offset : nullptr;
    }
};

// Writes the image, sample by sample as the layout says, into the surface
// with its top-left pixel at (left, top).
template <Layout layout, typename At>
void FillRows(RasterSurface& target, int32_t left, int32_t top, const ImageDescription& d, bool inverted, At at) {
    const uint64_t w = d.columns, h = d.rows, plane = w * h;
    std::vector<uint8_t> gray(layout == Layout::Gray8 || layout == Layout::Gray16 ? w : 0);
    for (uint64_t y = 0; y < h; ++y) {
        uint8_t* p = target.bits.get() + uint64_t(target.height - 1 - (top + int64_t(y))) * target.stride + 3 * uint64_t(left);
        const uint64_t row = y * w;
        if constexpr (layout == Layout::Gray8 || layout == Layout::Gray16) {
            const uint64_t sampleBytes = layout == Layout::Gray8 ? 1 : 2;
            if (const uint8_t* samples = at.Row(row * sampleBytes, w * sampleBytes)) {
                (layout == Layout::Gray8 ? GrayRow8 : GrayRow16)(samples, gray.data(), w, inverted);
            } else {
                for (uint64_t x = 0; x < w; ++x) {
                    const uint64_t i = row + x;
                    const uint8_t v = layout == Layout::Gray8 ? at(i) : WordToGray(at(2 * i) | at(2 * i + 1) << 8);
                    gray[x] = inverted ? uint8_t(255 - v) : v;
                }
            }
            PutGrayRow(p, gray.data(), w);
            continue;
        }
        const uint8_t flip = inverted ? 0xFF : 0x00;
        for (uint64_t x = 0, i = row; x < w; ++x, ++i, p += 3) {
            if constexpr (layout == Layout::RgbPlanes) {
                p[2] = at(i) ^ flip, p[1] = at(plane + i) ^ flip, p[0] = at(2 * plane + i) ^ flip;
            } else {
                p[2] = at(3 * i) ^ flip, p[1] = at(3 * i + 1) ^ flip, p[0] = at(3 * i + 2) ^ flip;
            }
        }
    }
}

// Writes the image into the surface with its top-left pixel at (left, top),
// where it must fit; samples past the end of the Pixel Data read as 0.
// `reverse`: the image printed as its negative (a REVERSE Polarity followed).
void FillImage(RasterSurface& target, int32_t left, int32_t top, const ImageDescription& d,
               const std::vector<uint8_t>& pixels, bool reverse) {
    const Layout layout = LayoutOf(d);
    if (layout == Layout::Unsupported) return;  // the cell stays black
    // MONOCHROME1 shows its minimum value as white.
    const bool inverted = (std::strncmp(d.photometric, "MONOCHROME1", 11) == 0) != reverse;
    const SampleBytes at{pixels.data(), pixels.size()};
    const auto fill = [&]<Layout L>() { FillRows<L>(target, left, top, d, inverted, at); };
    switch (layout) {
    case Layout::RgbPlanes: fill.template operator()<Layout::RgbPlanes>(); break;
    case Layout::RgbPixels: fill.template operator()<Layout::RgbPixels>(); break;
    case Layout::Gray8: fill.template operator()<Layout::Gray8>(); break;
    case Layout::Gray16: fill.template operator()<Layout::Gray16>(); break;
    case Layout::Unsupported: break;
    }
}

// Bytes of a surface of this size (rows padded to 4 bytes).
uint64_t SurfaceBytes(int64_t width, int64_t height) { return uint64_t((3 * width + 3) / 4 * 4) * uint64_t(height); }

// The page's separators and cells in the densities the film box asked for
// (a page starts black, which is what the Parts print).
void PaintDensities(FilmCanvas& c) {
    RasterSurface& page = *c.page.canvasBitmap;
    const auto fill = [&](int64_t left, int64_t top, int64_t right, int64_t bottom, uint8_t gray) {
        for (int64_t y = top; y < bottom; ++y)
            std::memset(page.bits.get() + uint64_t(page.height - 1 - y) * page.stride + 3 * uint64_t(left), gray,
                        size_t(3 * (right - left)));
    };
    fill(0, 0, c.canvasWidth, c.canvasHeight, c.request.borderGray);
    for (int64_t r = 0; r < c.filmRows; ++r)
        for (int64_t col = 0; col < c.filmColumns; ++col)
            fill(col * (c.imageWidth + 1), r * (c.imageHeight + 1), col * (c.imageWidth + 1) + c.imageWidth,
                 r * (c.imageHeight + 1) + c.imageHeight, c.request.emptyGray);
}

// Opens the page at the first image of a film box that can be drawn: cells
// of that image's size. Nothing changes when the page cannot be held.
void OpenPage(FilmCanvas& c, const ImageDescription& d, bool asRequested) {
    const int64_t width = int64_t(c.filmColumns) * (d.columns + 1) - 1;
    const int64_t height = int64_t(c.filmRows) * (d.rows + 1) - 1;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
    const uint64_t bytes = SurfaceBytes(width, height);
    if (bytes > vx::kMaxSurfaceBytes) return;
    ImageMemoryGrant memory;
    if (!memory.Resize(bytes)) return;
    uint8_t* bits = nullptr;
    RasterSurface* page = CreateDIBSectionX(int32_t(width), int32_t(height), &bits);
    if (!page || !c.page.Open(page, std::move(memory))) return;
    c.imageWidth = d.columns;
    c.imageHeight = d.rows;
    c.canvasWidth = int32_t(width);
    c.canvasHeight = int32_t(height);
    c.pageBegun = true;
    c.printed = false;
    if (asRequested && (c.request.borderGray != 0 || c.request.emptyGray != 0)) PaintDensities(c);
}

// Where the image goes on the page: its cell, fitted and centred; nothing
// when it has no cell or the page is not open.
std::optional<vx::Rect> Placement(const FilmCanvas& c, const ImageDescription& d) {
    const int64_t k = c.imageCount;
    int32_t fx, fy, fw, fh;
    if (!GetCenterPosition(c.imageWidth, c.imageHeight, d.columns, d.rows, &fx, &fy, &fw, &fh)) return std::nullopt;
    if (k < 0 || k >= int64_t(c.filmColumns) * c.filmRows || !c.page.open()) return std::nullopt;
    const int32_t x = int32_t(k % c.filmColumns) * (c.imageWidth + 1) + fx;
    const int32_t y = int32_t(k / c.filmColumns) * (c.imageHeight + 1) + fy;
    return vx::Rect{x, y, x + fw, y + fh};
}

// Draws the image through a bitmap of its own, scaled into its place.
void DrawScaled(FilmCanvas& c, const vx::Rect& place, const ImageDescription& d, const std::vector<uint8_t>& pixels,
                bool reverse) {
    ImageMemoryGrant memory;
    if (!memory.Resize(SurfaceBytes(d.columns, d.rows))) return;
    uint8_t* bits = nullptr;
    RasterContext* dc = nullptr;
    RasterSurface* image = nullptr;
    RasterSurface* previous = nullptr;
    if (!CreateDibSeletcDC(d.columns, d.rows, &bits, &dc, &image, &previous)) return;
    FillImage(*image, 0, 0, d, pixels, reverse);
    vx::ScaledCopy(c.page.canvasDc, place, dc, {0, 0, d.columns, d.rows});
    DeleteDibSelectDC(&dc, &image, &previous);
}

}  // namespace

bool PageCanvas::Open(RasterSurface* bitmap, ImageMemoryGrant share) {
    Release();
    vx::ContextPtr dc(vx::NewMemoryContext());
    if (!dc) {
        vx::DeleteSurface(bitmap);
        return false;
    }
    memory = std::move(share);
    previousBitmap = vx::SelectSurface(dc.get(), bitmap);
    canvasDc = dc.release();
    canvasBitmap = bitmap;
    canvasBits = bitmap->bits.get();
    return true;
}

void PageCanvas::Release() {
    if (canvasDc) {
        vx::SelectSurface(canvasDc, previousBitmap);
        vx::DeleteContext(canvasDc);
    }
    if (canvasBitmap) vx::DeleteSurface(canvasBitmap);
    canvasDc = nullptr;
    canvasBitmap = nullptr;
    previousBitmap = nullptr;
    canvasBits = nullptr;
    memory.Resize(0);
}

bool PixelBuffer::Append(std::span<const uint8_t> fragment, size_t length) {
    const size_t n = std::min(fragment.size(), length - std::min(length, bytes.size()));
    if (n == 0) return true;  // fragments beyond the value are read and dropped
    if (bytes.size() + n > bytes.capacity()) {
        const size_t capacity = std::min(length, std::max(bytes.size() + n, 2 * bytes.capacity()));
        if (!memory.Resize(capacity)) return false;
        try {
            bytes.reserve(capacity);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    bytes.insert(bytes.end(), fragment.begin(), fragment.begin() + long(n));
    return true;
}

void ReleasePixels(Association& a) {
    std::vector<uint8_t>().swap(a.pixels.bytes);  // its capacity too
    a.pixels.memory.Resize(0);
}

bool CollectPixelData(Association& a, PixelBuffer& pixels, size_t length) {
    std::vector<Pdv> fragments;
    bool held = true;
    while (ReceiveDataSetPdu(a, fragments)) {
        for (const Pdv& pdv : fragments) held = held && pixels.Append(pdv.fragment, length);
    }
    return held;
}

bool DrawImageBox(Association& a) {
    const ElementRef& requested = a.commandIndex.requestedSopClassUid;
    if (!IsClass(requested, kGrayscaleImageBoxClass) && !IsClass(requested, kColorImageBoxClass)) return true;
    ImageDescription d;
    const auto pixelData = FindPixelData(a, d);
    if (!pixelData) return true;
    FilmCanvas& c = a.canvas;

    // An image is drawn only when all the pixels it describes came: Pixel
    // Data of undefined length, longer than an image may be, shorter than
    // its rows and columns need, cut off, or past the memory bound is
    // counted and not drawn, and harms no other image of the film. The
    // dispatcher reads what remains of a data set left unread here.
    const uint32_t length = HeaderAt(a.dataSet, *pixelData)->length;
    const uint64_t needed = BytesNeeded(LayoutOf(d), uint64_t(d.rows) * d.columns);
    if (length != kUndefinedLength && length <= kMaxPixelDataLength && needed > 0 && length >= needed) {
        PixelBuffer& pixels = a.pixels;
        pixels.bytes.clear();
        const size_t inFirst = std::min<size_t>(length, a.dataSet.size() - *pixelData - 8);
        const bool held = pixels.Append(std::span<const uint8_t>(a.dataSet).subspan(*pixelData + 8, inFirst), length) &&
                          CollectPixelData(a, pixels, length);
        bool drawn = false;
        if (held && pixels.bytes.size() >= needed) {
            if (!c.pageBegun) OpenPage(c, d, a.filmAsRequested);
            const bool reverse = a.filmAsRequested && d.reverse;
            if (const auto place = Placement(c, d)) {
                if (place->right - place->left == d.columns && place->bottom - place->top == d.rows) {
                    FillImage(*c.page.canvasBitmap, place->left, place->top, d, pixels.bytes, reverse);
                } else {
                    DrawScaled(c, *place, d, pixels.bytes, reverse);
                }
                drawn = true;
            }
        }
        // The buffer serves the film's next image; one that could not be
        // drawn leaves no memory behind.
        if (!drawn) ReleasePixels(a);
    }
    ++c.imageCount;
    return true;
}

}  // namespace pvx
