// Loads an uncompressed BMP file (1, 4, 8, 24 or 32 bits per pixel, either
// row order) as a 24-bit surface of the file's own size. Anything malformed,
// truncated, compressed or too large gives null; nothing is read past the file.
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "byte_io.h"
#include "lumbra.h"

namespace {

constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kBitfields = 3;
// A 32-bit file holds 4/3 of the surface's bytes; nothing larger can be loaded.
constexpr uint64_t kMaxFileSize = vx::kMaxSurfaceBytes * 2;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool ReadWholeFile(const char* path, std::vector<uint8_t>& bytes) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    if (size < 0 || uint64_t(size) > kMaxFileSize || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
    bytes.resize(size_t(size));
    return std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

struct BmpHeader {
    uint32_t pixelOffset = 0;
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;  // negative: rows top-down
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
};

bool ReadHeader(vx::ByteReader& in, BmpHeader& h) {
    if (in.u8() != 'B' || in.u8() != 'M') return false;
    in.skip(8);  // file size and reserved words: the file's real length counts
    h.pixelOffset = in.u32le();
    h.headerSize = in.u32le();
    if (h.headerSize == kCoreHeader) {
        h.width = in.u16le();
        h.height = in.u16le();
        if (in.u16le() != 1) return false;
        h.bitsPerPixel = in.u16le();
    } else if (h.headerSize >= 40) {
        h.width = in.i32le();
        h.height = in.i32le();
        if (in.u16le() != 1) return false;
        h.bitsPerPixel = in.u16le();
        h.compression = in.u32le();
        in.skip(12);  // image size and resolution are not needed
        h.coloursUsed = in.u32le();
    } else {
        return false;
    }
    return in.ok();
}

// 32-bit pixels must be blue, green, red, unused, whether declared by bit fields or not.
bool StandardMasks(vx::ByteReader& in, const BmpHeader& h) {
    if (h.compression != kBitfields) return true;
    in.seek(14 + 40);
    const uint32_t red = in.u32le(), green = in.u32le(), blue = in.u32le();
    return in.ok() && red == 0x00FF0000u && green == 0x0000FF00u && blue == 0x000000FFu;
}

}  // namespace

LUMBRA_API RasterSurface* LoadBitmapX(const char* path) {
    std::vector<uint8_t> file;
    if (!path || !ReadWholeFile(path, file)) return nullptr;
    vx::ByteReader in(file.data(), file.size());
    BmpHeader h;
    if (!ReadHeader(in, h)) return nullptr;

    const uint16_t bpp = h.bitsPerPixel;
    const bool paletted = bpp == 1 || bpp == 4 || bpp == 8;
    if (!paletted && bpp != 24 && bpp != 32) return nullptr;
    if (h.compression != 0 && !(bpp == 32 && h.compression == kBitfields)) return nullptr;
    if (h.height == INT32_MIN || !StandardMasks(in, h)) return nullptr;
    const bool topDown = h.height < 0;
    const int32_t width = h.width, height = topDown ? -h.height : h.height;
    if (vx::SurfaceBytes(width, height) == 0) return nullptr;

    std::array<uint32_t, 256> palette{};  // 0x00RRGGBB
    if (paletted) {
        const uint32_t maxColours = 1u << bpp;
        const uint32_t colours = h.coloursUsed == 0 ? maxColours : h.coloursUsed;
        if (colours > maxColours) return nullptr;
        const uint32_t entrySize = h.headerSize == kCoreHeader ? 3 : 4;
        // The palette lies between the headers and the pixels; writers that
        // leave out unused entries still say 0 (all) colours.
        const uint64_t paletteStart = 14 + uint64_t(h.headerSize);
        const uint64_t room = h.pixelOffset > paletteStart ? (h.pixelOffset - paletteStart) / entrySize : 0;
        const uint32_t entries = uint32_t(std::min<uint64_t>(colours, room));
        if (!in.seek(paletteStart)) return nullptr;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t b = in.u8(), g = in.u8(), r = in.u8();
            if (entrySize == 4) in.u8();
            palette[i] = r << 16 | g << 8 | b;
        }
        if (!in.ok()) return nullptr;
    }

    const uint64_t rowBytes = (uint64_t(width) * bpp + 31) / 32 * 4;
    if (!in.seek(h.pixelOffset) || rowBytes * uint64_t(height) > in.remaining()) return nullptr;

    vx::SurfacePtr surface(vx::NewSurface(width, height));
    if (!surface) return nullptr;
    for (int32_t row = 0; row < height; ++row) {
        const auto bytes = in.bytes(rowBytes);
        const int32_t y = topDown ? row : height - 1 - row;
        uint8_t* out = surface->bits.get() + uint64_t(height - 1 - y) * surface->stride;
        for (int32_t x = 0; x < width; ++x, out += 3) {
            if (paletted) {
                const uint64_t bit = uint64_t(x) * bpp;
                const uint32_t index = (bytes[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                const uint32_t c = palette[index];
                out[0] = uint8_t(c);
                out[1] = uint8_t(c >> 8);
                out[2] = uint8_t(c >> 16);
            } else {
                const size_t at = size_t(x) * (bpp / 8);
                out[0] = bytes[at];
                out[1] = bytes[at + 1];
                out[2] = bytes[at + 2];
            }
        }
    }
    return surface.release();
}
