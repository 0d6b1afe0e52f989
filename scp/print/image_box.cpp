#include <algorithm>
#include <cstring>
#include <new>

#include "command_reader.h"
#include "dimse_elements.h"
#include "lumbra.h"
#include "print_objects.h"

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
    case Tag(0x0028, 0x0004):
        std::memset(d.photometric, 0, sizeof d.photometric);
        std::memcpy(d.photometric, value.data(), std::min(value.size(), sizeof d.photometric - 1));
        break;
    }
}

bool IsDescription(uint32_t tag) {
    switch (tag) {
    case Tag(0x0028, 0x0002):
    case Tag(0x0028, 0x0004):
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

struct Sample {
    const std::vector<uint8_t>& pixels;
    uint8_t operator()(uint64_t i) const { return i < pixels.size() ? pixels[i] : 0; }
};

// Fills the image bitmap from the samples as their description says.
void FillImage(uint8_t* bits, const ImageDescription& d, const std::vector<uint8_t>& pixels) {
    const int32_t w = d.columns, h = d.rows;
    const uint64_t planeSize = uint64_t(w) * h;
    const Sample at{pixels};
    const bool rgb = std::strncmp(d.photometric, "RGB", 3) == 0;
    // MONOCHROME1 shows its minimum value as white.
    const bool inverted = std::strncmp(d.photometric, "MONOCHROME1", 11) == 0;
    if (!rgb && d.bitsStored != 8 && d.bitsAllocated != 16) return;  // unsupported: the cell stays black
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint64_t i = uint64_t(y) * w + x;
            uint32_t red, green, blue;
            if (rgb && d.samplesPerPixel == 3) {
                red = at(i), green = at(planeSize + i), blue = at(2 * planeSize + i);
            } else if (rgb) {
                red = at(3 * i), green = at(3 * i + 1), blue = at(3 * i + 2);
            } else {
                uint32_t gray;
                if (d.bitsStored == 8) {
                    gray = at(i);
                } else {
                    const uint32_t word = at(2 * i) | uint32_t(at(2 * i + 1)) << 8;
                    // 12-bit values over 0..254; anything above the 12-bit range is white.
                    gray = std::min<uint32_t>(uint32_t(double(word) * 0.062255859375), 255);
                }
                red = green = blue = inverted ? 255 - gray : gray;
            }
            SetDibBitmapPixel(bits, w, h, x, y, red | green << 8 | blue << 16);
        }
    }
}

// Opens the page at the first image of a film box: cells of the first image's size.
void OpenPage(FilmCanvas& c, const ImageDescription& d) {
    c.imageWidth = d.columns;
    c.imageHeight = d.rows;
    const int64_t width = int64_t(c.filmColumns) * (c.imageWidth + 1) - 1;
    const int64_t height = int64_t(c.filmRows) * (c.imageHeight + 1) - 1;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return;
    c.canvasWidth = int32_t(width);
    c.canvasHeight = int32_t(height);
    uint8_t* bits = nullptr;
    if (RasterSurface* page = CreateDIBSectionX(c.canvasWidth, c.canvasHeight, &bits)) c.page.Open(page);
}

void PlaceImage(FilmCanvas& c, RasterContext* image, const ImageDescription& d) {
    const int64_t k = c.imageCount;
    int32_t fx, fy, fw, fh;
    if (!GetCenterPosition(c.imageWidth, c.imageHeight, d.columns, d.rows, &fx, &fy, &fw, &fh)) return;
    if (k < 0 || k >= int64_t(c.filmColumns) * c.filmRows || !c.page.open()) return;
    const int32_t x = int32_t(k % c.filmColumns) * (c.imageWidth + 1) + fx;
    const int32_t y = int32_t(k / c.filmColumns) * (c.imageHeight + 1) + fy;
    vx::ScaledCopy(c.page.canvasDc, {x, y, x + fw, y + fh}, image, {0, 0, d.columns, d.rows});
}

}  // namespace

bool PageCanvas::Open(RasterSurface* bitmap) {
    Release();
    vx::ContextPtr dc(vx::NewMemoryContext());
    if (!dc) {
        vx::DeleteSurface(bitmap);
        return false;
    }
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
}

size_t CollectPixelData(Association& a, std::vector<uint8_t>& pixels, size_t collected) {
    std::vector<Pdv> fragments;
    while (ReceiveDataSetPdu(a, fragments)) {
        for (const Pdv& pdv : fragments) {
            const size_t n = std::min(pdv.fragment.size(), pixels.size() - collected);
            std::memcpy(pixels.data() + collected, pdv.fragment.data(), n);
            collected += n;  // fragments beyond the value are read and dropped
        }
    }
    return collected;
}

bool DrawImageBox(Association& a) {
    const ElementRef& requested = a.commandIndex.requestedSopClassUid;
    if (!IsClass(requested, kGrayscaleImageBoxClass) && !IsClass(requested, kColorImageBoxClass)) return true;
    ImageDescription d;
    const auto pixelData = FindPixelData(a, d);
    if (!pixelData) return true;
    FilmCanvas& c = a.canvas;

    // Pixel Data of undefined length or too long to hold is counted and not
    // drawn; the dispatcher reads what remains of it. An image or page too
    // large for a surface is refused when its surface is created.
    const uint32_t length = HeaderAt(a.dataSet, *pixelData)->length;
    std::vector<uint8_t> pixels;
    const bool acceptable = length != kUndefinedLength && length <= kMaxPixelDataLength;
    if (acceptable) {
        try {
            pixels.assign(length, 0);
        } catch (const std::bad_alloc&) {
            pixels.clear();
        }
    }
    if (!acceptable || pixels.size() != length) {
        ++c.imageCount;
        return true;
    }
    const size_t inFirst = std::min<size_t>(length, a.dataSet.size() - *pixelData - 8);
    std::memcpy(pixels.data(), a.dataSet.data() + *pixelData + 8, inFirst);
    CollectPixelData(a, pixels, inFirst);

    if (c.imageCount == 0) OpenPage(c, d);
    uint8_t* bits = nullptr;
    RasterContext* dc = nullptr;
    RasterSurface* image = nullptr;
    RasterSurface* previous = nullptr;
    if (CreateDibSeletcDC(d.columns, d.rows, &bits, &dc, &image, &previous)) {
        FillImage(bits, d, pixels);
        PlaceImage(c, dc, d);
        DeleteDibSelectDC(&dc, &image, &previous);
    }
    ++c.imageCount;
    return true;
}

}  // namespace pvx
