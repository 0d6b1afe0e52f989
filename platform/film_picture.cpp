#include "film_picture.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace vx {
namespace {

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A chunk: length, type, data, and the CRC of type and data (PNG 5.3).
void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    PutBig32(out, uint32_t(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    PutBig32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

}  // namespace

Picture SamplePicture(const PixelRows& page, int32_t longSide) {
    Picture picture;
    if (!page.bits || page.width <= 0 || page.height <= 0 || longSide <= 0) return picture;
    const double scale = std::min(1.0, double(longSide) / std::max(page.width, page.height));
    picture.width = std::max(1, int32_t(page.width * scale));
    picture.height = std::max(1, int32_t(page.height * scale));
    picture.channels = page.channels == 3 ? 3 : 1;
    picture.pixels.resize(size_t(picture.width) * picture.height * picture.channels);
    const double stepX = double(page.width) / picture.width, stepY = double(page.height) / picture.height;
    // Two samples each way inside a pixel's area, at its quarters.
    std::vector<int32_t> columns(size_t(picture.width) * 2);
    for (int32_t x = 0; x < picture.width; ++x)
        for (int k = 0; k < 2; ++k)
            columns[size_t(x) * 2 + k] = std::min(page.width - 1, int32_t((x + 0.25 + 0.5 * k) * stepX));
    uint8_t* out = picture.pixels.data();
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* rows[2];
        for (int k = 0; k < 2; ++k) rows[k] = page.Row(std::min(page.height - 1, int32_t((y + 0.25 + 0.5 * k) * stepY)));
        for (int32_t x = 0; x < picture.width; ++x) {
            if (picture.channels == 1) {
                unsigned sum = 0;
                for (const uint8_t* row : rows)
                    for (int k = 0; k < 2; ++k) sum += row[columns[size_t(x) * 2 + k]];
                *out++ = uint8_t((sum + 2) / 4);
            } else {
                // Blue, green, red in the page; red, green, blue in the picture.
                for (int c = 2; c >= 0; --c) {
                    unsigned sum = 0;
                    for (const uint8_t* row : rows)
                        for (int k = 0; k < 2; ++k) sum += row[size_t(columns[size_t(x) * 2 + k]) * 3 + c];
                    *out++ = uint8_t((sum + 2) / 4);
                }
            }
        }
    }
    return picture;
}

std::vector<uint8_t> EncodePng(const Picture& p) {
    if (p.empty() || (p.channels != 1 && p.channels != 3) ||
        p.pixels.size() != size_t(p.width) * p.height * p.channels)
        return {};
    // Each row behind its filter byte (0: none); deflate does the rest.
    const size_t rowBytes = size_t(p.width) * p.channels;
    std::vector<uint8_t> raw(size_t(p.height) * (rowBytes + 1));
    for (int32_t y = 0; y < p.height; ++y) {
        raw[size_t(y) * (rowBytes + 1)] = 0;
        std::memcpy(&raw[size_t(y) * (rowBytes + 1) + 1], &p.pixels[size_t(y) * rowBytes], rowBytes);
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK) return {};
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBig32(header, uint32_t(p.width));
    PutBig32(header, uint32_t(p.height));
    header.insert(header.end(), {8, uint8_t(p.channels == 1 ? 0 : 2), 0, 0, 0});  // 8 bits, gray or RGB
    PutChunk(png, "IHDR", header.data(), header.size());
    PutChunk(png, "IDAT", packed.data(), packedSize);
    PutChunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace vx
