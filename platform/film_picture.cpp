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
    const int channels = picture.channels = page.channels == 3 ? 3 : 1;
    const size_t rowBytes = size_t(picture.width) * channels;
    picture.pixels.resize(rowBytes * picture.height);
    uint8_t* out = picture.pixels.data();
    if (picture.width == page.width && picture.height == page.height) {
        for (int32_t y = 0; y < page.height; ++y) std::memcpy(out + y * rowBytes, page.Row(y), rowBytes);
        return picture;
    }
    const double stepX = double(page.width) / picture.width, stepY = double(page.height) / picture.height;
    // Where it shrinks twice or more, one sample a pixel: a preview, not a
    // print, and the page's rows are read once each at most.
    const int samples = stepX < 2 && stepY < 2 ? 2 : 1;
    std::vector<size_t> columns(size_t(picture.width) * samples);
    for (int32_t x = 0; x < picture.width; ++x)
        for (int k = 0; k < samples; ++k)
            columns[size_t(x) * samples + k] =
                size_t(std::min(page.width - 1, int32_t((x + (k + 0.5) / samples) * stepX))) * channels;
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* rows[2];
        for (int k = 0; k < samples; ++k)
            rows[k] = page.Row(std::min(page.height - 1, int32_t((y + (k + 0.5) / samples) * stepY)));
        const size_t* at = columns.data();
        if (channels == 1 && samples == 1) {
            // The common case (a gray page, shrunk): a gather the compiler keeps tight.
            const uint8_t* row = rows[0];
            for (int32_t x = 0; x < picture.width; ++x) out[x] = row[at[x]];
            out += picture.width;
            continue;
        }
        for (int32_t x = 0; x < picture.width; ++x, at += samples) {
            for (int c = 0; c < channels; ++c) {
                if (samples == 1) {
                    *out++ = rows[0][at[0] + c];
                } else {
                    *out++ = uint8_t((rows[0][at[0] + c] + rows[0][at[1] + c] + rows[1][at[0] + c] + rows[1][at[1] + c] + 2) / 4);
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
        uint8_t* row = &raw[size_t(y) * (rowBytes + 1)];
        row[0] = 0;
        std::memcpy(row + 1, &p.pixels[size_t(y) * rowBytes], rowBytes);
        if (p.channels == 3)
            for (size_t x = 1; x + 2 < rowBytes + 1; x += 3) std::swap(row[x], row[x + 2]);  // blue-green-red to RGB
    }
    // Huffman coding alone: a preview's noise leaves string matching little
    // to find, and it would cost a film's worker several times as much.
    std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY) != Z_OK) return {};
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    const int done = deflate(&z, Z_FINISH);
    const size_t packedSize = z.total_out;
    deflateEnd(&z);
    if (done != Z_STREAM_END) return {};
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
