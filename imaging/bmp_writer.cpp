// Saves a rectangle of a context as an uncompressed 24-bit BMP file.
#include <cstdio>
#include <memory>
#include <vector>

#include "byte_io.h"
#include "lumbra.h"

namespace {

// The file header of 14 bytes and the information header of 40, so the pixels start at byte 54.
constexpr uint32_t kHeadersSize = 14 + 40;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

LUMBRA_API int32_t DcToBMPFile(const RasterContext* source, int32_t left, int32_t top, int32_t right,
                               int32_t bottom, const char* path) {
    // Widened before subtracting: left -1 and right 2147483647 give 2147483648, which would
    // overflow 32 bits.
    const int64_t w = int64_t(right) - left, h = int64_t(bottom) - top;
    if (!source || !path || w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return 0;
    const int32_t width = int32_t(w), height = int32_t(h);
    const uint64_t imageSize = vx::SurfaceBytes(width, height);
    // The file's length is stored in a 32-bit field, so headers and pixels together must fit it.
    if (imageSize == 0 || imageSize > UINT32_MAX - kHeadersSize) return 0;

    vx::ContextPtr dc(vx::NewMemoryContext());
    vx::SurfacePtr copy(vx::NewSurface(width, height));
    if (!dc || !copy) return 0;
    // The copy gives the rectangle rows of its own that can be written out in one block. It is
    // deselected again before use, because it is destroyed before the context, being declared
    // after it.
    RasterSurface* previous = vx::SelectSurface(dc.get(), copy.get());
    vx::CopyRect(dc.get(), 0, 0, width, height, source, left, top);
    vx::SelectSurface(dc.get(), previous);

    uint8_t header[kHeadersSize];
    vx::ByteWriter out(header, sizeof header);
    out.text("BM", 2);
    out.u32le(uint32_t(kHeadersSize + imageSize));
    out.u16le(0);
    out.u16le(0);
    out.u32le(kHeadersSize);
    out.u32le(40);
    out.i32le(width);
    // A positive height declares the bottom row first, the order in which surfaces keep their
    // rows.
    out.i32le(height);
    out.u16le(1);
    out.u16le(24);
    out.zeros(24);  // no compression, no image size, no resolution, no colour counts

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
    if (!file) return 0;
    bool written = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header &&
                   std::fwrite(copy->bits.get(), 1, imageSize, file.get()) == imageSize;
    // fclose flushes what is still buffered, so its failure counts as a failed write; release
    // keeps the deleter from closing the file twice.
    return std::fclose(file.release()) == 0 && written ? 1 : 0;
}
