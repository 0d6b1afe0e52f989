// Reading the PNG files the service writes (8-bit gray or RGB, rows
// unfiltered), to look at their pixels.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test {

struct PngPicture {
    uint32_t width = 0, height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
    int At(uint32_t x, uint32_t y, int channel = 0) const { return pixels[(size_t(y) * width + x) * channels + channel]; }
};

// The picture, or one of no pixels when the file is not such a PNG (its
// chunks' lengths and CRCs checked).
inline PngPicture ReadPng(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto big32 = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    PngPicture p;
    if (bytes.size() < 8 || std::string(bytes.begin() + 1, bytes.begin() + 4) != "PNG") return {};
    std::vector<uint8_t> packed;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = big32(at);
        if (at + 12 + length > bytes.size()) return {};
        const std::string type(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8);
        if (crc32(0, &bytes[at + 4], uInt(length + 4)) != big32(at + 8 + length)) return {};
        const uint8_t* data = &bytes[at + 8];
        if (type == "IHDR") {
            p.width = big32(at + 8);
            p.height = big32(at + 12);
            if (data[8] != 8 || (data[9] != 0 && data[9] != 2)) return {};
            p.channels = data[9] == 0 ? 1 : 3;
        } else if (type == "IDAT") {
            packed.insert(packed.end(), data, data + length);
        }
        at += 12 + length;
    }
    const size_t row = size_t(p.width) * p.channels;
    std::vector<uint8_t> raw(size_t(p.height) * (row + 1));
    uLongf size = uLongf(raw.size());
    if (p.channels == 0 || uncompress(raw.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != raw.size())
        return {};
    for (uint32_t y = 0; y < p.height; ++y) {
        if (raw[y * (row + 1)] != 0) return {};  // a filter we do not write
        p.pixels.insert(p.pixels.end(), raw.begin() + long(y * (row + 1) + 1), raw.begin() + long((y + 1) * (row + 1)));
    }
    return p;
}

}  // namespace test
