/*
 * Checks the BMP writer DcToBMPFile and the loader LoadBitmapX against each other, against bytes
 * worked out by hand and against ImageMagick's identify. Writer tests paint a Source surface whose
 * pixel values encode their position, save a rectangle of it and look at the raw bytes or load the
 * file back. Reader tests go the other way: MakeBmp assembles a file in memory, WriteFile puts it
 * in a temporary directory, and the loader must give the expected pixels or null. Pixel values
 * hold red in the low byte, while the file stores blue first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "byte_io.h"
#include "lumbra.h"
#include "temp_dir.h"

namespace {

// A file that cannot be opened gives an empty vector, which the caller's size check then reports.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // can be loaded right after. Opening truncates, which lets a loop reuse one path for files of
    // different lengths.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A memory surface filled with a pattern that shows position and channel order.
struct Source {
    Source(int32_t w, int32_t h) : width(w), height(h) {
        CreateDibSeletcDC(w, h, &bits, &dc, &surface, &previous);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) SetDibBitmapPixel(bits, w, h, x, y, Colour(x, y));
    }
    ~Source() { DeleteDibSelectDC(&dc, &surface, &previous); }
    // Red grows with x, green with y, and blue starts from 0x5A: Colour(1, 2) is 0x11 | 0x3A00 |
    // 0x5A0000 = 0x5A3A11. From x = 16 or y = 9 the products pass 255 and run into the next byte,
    // but for the sizes used here the value stays within 24 bits.
    static uint32_t Colour(int32_t x, int32_t y) { return uint32_t(x * 17) | uint32_t(y * 29) << 8 | 0x5A0000; }
    int32_t width, height;
    uint8_t* bits = nullptr;
    RasterContext* dc = nullptr;
    RasterSurface* surface = nullptr;
    RasterSurface* previous = nullptr;
};

TEST(BmpWriter, HeaderIsTheFiftyFourByteLayout) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored as 16, 1
    // pixel takes 3 and is stored as 4, and 4 pixels need no padding.
    const struct { int32_t width; uint32_t row; } cases[] = {{4, 12}, {5, 16}, {1, 4}};
    TempDir dir;
    for (auto c : cases) {
        Source src(8, 3);
        const std::string path = dir.file("out.bmp");
        // Right and bottom are exclusive, so 1 to 1 + width is exactly width columns. Starting at
        // column 1 shows that the left edge is honoured.
        ASSERT_EQ(DcToBMPFile(src.dc, 1, 0, 1 + c.width, 3, path.c_str()), 1);
        const auto file = ReadFile(path);
        ASSERT_EQ(file.size(), 54 + c.row * 3);
        vx::ByteReader in(file.data(), file.size());
        EXPECT_EQ(in.u8(), 'B');
        EXPECT_EQ(in.u8(), 'M');
        EXPECT_EQ(in.u32le(), file.size()) << "file size field";
        EXPECT_EQ(in.u32le(), 0u);
        EXPECT_EQ(in.u32le(), 54u);
        EXPECT_EQ(in.u32le(), 40u);
        EXPECT_EQ(in.i32le(), c.width);
        EXPECT_EQ(in.i32le(), 3);
        EXPECT_EQ(in.u16le(), 1);
        EXPECT_EQ(in.u16le(), 24);
        // The rest of the header stays zero, including the compression and the image size, which
        // may be zero for uncompressed pixels.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(in.u32le(), 0u) << "field " << i;
        // First stored row is the bottom row of the rectangle; pixel (1, 2) of the source.
        const uint32_t c0 = Source::Colour(1, 2);
        // Blue, green, red: 0x5A, 0x3A, 0x11 for this pixel.
        EXPECT_EQ(file[54], uint8_t(c0 >> 16));
        EXPECT_EQ(file[55], uint8_t(c0 >> 8));
        EXPECT_EQ(file[56], uint8_t(c0));
    }
}

TEST(BmpWriter, RefusesEmptyRectanglesAndUnwritablePaths) {
    Source src(4, 4);
    TempDir dir;
    const std::string path = dir.file("x.bmp");
    // Equal edges, then inverted ones, then a width of 4294967295 that does not fit in int32_t.
    // None of them may leave a file behind.
    EXPECT_EQ(DcToBMPFile(src.dc, 2, 0, 2, 4, path.c_str()), 0);
    EXPECT_EQ(DcToBMPFile(src.dc, 3, 0, 1, 4, path.c_str()), 0);
    EXPECT_EQ(DcToBMPFile(src.dc, INT32_MIN, 0, INT32_MAX, 4, path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(DcToBMPFile(src.dc, 0, 0, 4, 4, dir.file("missing/x.bmp").c_str()), 0);
}

TEST(BmpWriter, RectanglePartlyOutsideTheSourceIsBlackThere) {
    Source src(2, 2);
    TempDir dir;
    const std::string path = dir.file("x.bmp");
    // The rectangle covers columns and rows 1 and 2 of a 2x2 source, so only its top left pixel
    // has a source pixel, (1, 1).
    ASSERT_EQ(DcToBMPFile(src.dc, 1, 1, 3, 3, path.c_str()), 1);
    vx::SurfacePtr back(LoadBitmapX(path.c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(GetDibBitmapPixel(back->bits.get(), 2, 2, 0, 0), Source::Colour(1, 1));
    EXPECT_EQ(GetDibBitmapPixel(back->bits.get(), 2, 2, 1, 0), 0u);
    EXPECT_EQ(GetDibBitmapPixel(back->bits.get(), 2, 2, 1, 1), 0u);
}

TEST(BmpWriter, ReadBackByOurLoaderAndByImageMagick) {
    Source src(37, 11);
    TempDir dir;
    const std::string path = dir.file("film.bmp");
    ASSERT_EQ(DcToBMPFile(src.dc, 0, 0, 37, 11, path.c_str()), 1);

    vx::SurfacePtr back(LoadBitmapX(path.c_str()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, 37);
    ASSERT_EQ(back->height, 11);
    // Comparing each pixel catches a flipped row order, swapped channels and wrong padding; 37
    // pixels take 111 bytes, so each row carries one padding byte.
    for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 37; ++x)
            ASSERT_EQ(GetDibBitmapPixel(back->bits.get(), 37, 11, x, y), Source::Colour(x, y)) << x << "," << y;

    // Needs identify on the PATH. Its error output is joined to the pipe, so that a failure
    // message shows its text.
    const std::string command = "identify -format '%w %h %m' " + path + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    std::fgets(line, sizeof line, pipe);
    ASSERT_EQ(pclose(pipe), 0) << "identify (imagemagick) failed: " << line;
    EXPECT_STREQ(line, "37 11 BMP3") << "a BMP with the 40-byte information header";
}

// Builds a BMP by hand: 40-byte header, optional palette and masks.
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, uint16_t bpp, uint32_t compression,
                             const std::vector<uint8_t>& extra, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> file(54 + extra.size() + pixels.size());
    vx::ByteWriter out(file.data(), file.size());
    out.text("BM", 2);
    out.u32le(uint32_t(file.size()));
    out.u32le(0);
    // The pixels start right after the palette or masks, so this offset moves with extra: 54
    // without any, 66 with 12 bytes of them.
    out.u32le(uint32_t(54 + extra.size()));
    out.u32le(40);
    out.i32le(width);
    out.i32le(height);
    out.u16le(1);
    out.u16le(bpp);
    out.u32le(compression);
    // Leaves the colour count at zero too. A palette may still be shorter than 256 entries, as the
    // 8-bit case with three shows.
    out.zeros(20);
    out.bytes(extra);
    out.bytes(pixels);
    return file;
}

TEST(BmpReader, ReadsPalettedThirtyTwoBitAndTopDownFiles) {
    TempDir dir;
    const std::string path = dir.file("in.bmp");
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // Entries are blue, green, red and a spare byte, so index 1 reads back as 0x302010.
    const std::vector<uint8_t> palette = {0, 0, 0, 0, 0x30, 0x20, 0x10, 0, 0xFF, 0xFF, 0xFF, 0};
    // Little-endian red, green and blue masks 0xFF0000, 0xFF00 and 0xFF. They describe the same
    // byte order as plain 32-bit pixels, so both cases share their pixel bytes.
    const std::vector<uint8_t> masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
    const Case cases[] = {
        // 2x2, 8 bits: bottom row indexes 0 1, top row 2 1 (rows padded to 4 bytes)
        {"8-bit", MakeBmp(2, 2, 8, 0, palette, {0, 1, 0, 0, 2, 1, 0, 0})},
        {"32-bit", MakeBmp(2, 2, 32, 0, {}, {0, 0, 0, 0, 0x30, 0x20, 0x10, 0, 0xFF, 0xFF, 0xFF, 0, 0x30, 0x20, 0x10, 0})},
        {"32-bit bit fields", MakeBmp(2, 2, 32, 3, masks,
                                      {0, 0, 0, 0, 0x30, 0x20, 0x10, 0, 0xFF, 0xFF, 0xFF, 0, 0x30, 0x20, 0x10, 0})},
        {"24-bit top-down", MakeBmp(2, -2, 24, 0, {}, {0xFF, 0xFF, 0xFF, 0x30, 0x20, 0x10, 0, 0, 0, 0, 0,
                                                       0x30, 0x20, 0x10, 0, 0})},
        {"1-bit", MakeBmp(2, 2, 1, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, {0x00, 0, 0, 0, 0x80, 0, 0, 0})},
    };
    // The files all encode one picture: white at top left, black at bottom left and 0x302010 down
    // the right column. The top-down file has its rows in the opposite order because its height is
    // negative.
    for (const Case& c : cases) {
        WriteFile(path, c.file);
        vx::SurfacePtr s(LoadBitmapX(path.c_str()));
        ASSERT_NE(s, nullptr) << c.name;
        ASSERT_EQ(s->width, 2);
        ASSERT_EQ(s->height, 2);
        const uint8_t* bits = s->bits.get();
        EXPECT_EQ(GetDibBitmapPixel(bits, 2, 2, 0, 1), 0u) << c.name;
        EXPECT_EQ(GetDibBitmapPixel(bits, 2, 2, 0, 0), 0xFFFFFFu) << c.name;
        // Two palette entries cannot hold the third colour; the right column of that file is
        // black.
        if (std::string(c.name) != "1-bit") {
            EXPECT_EQ(GetDibBitmapPixel(bits, 2, 2, 1, 0), 0x302010u) << c.name;
            EXPECT_EQ(GetDibBitmapPixel(bits, 2, 2, 1, 1), 0x302010u) << c.name;
        }
    }
}

TEST(BmpReader, RefusesMalformedTruncatedAndHugeFiles) {
    TempDir dir;
    const std::string path = dir.file("bad.bmp");
    const std::vector<uint8_t> pixels(16, 0);
    auto good = MakeBmp(2, 2, 24, 0, {}, pixels);
    // Overwrites bytes of a copy of the good file without changing its length, so each patched
    // case departs from a well-formed file in one header field only.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        auto f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + at);
        return f;
    };
    // The truncated pixels lack just the last byte, which is row padding and not colour, and must
    // still be refused. The height INT32_MIN has no positive counterpart in 32 bits, and
    // 60000x60000 needs 10.8 billion bytes, more than 32 bits can count.
    const struct { const char* why; std::vector<uint8_t> file; } cases[] = {
        {"empty", {}},
        {"magic", patched(0, {'B', 'N'})},
        {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"truncated pixels", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"pixel offset past the end", patched(10, {0xFF, 0xFF, 0, 0})},
        {"header size 20", patched(14, {20, 0, 0, 0})},
        {"planes 2", patched(26, {2, 0})},
        {"16 bits", patched(28, {16, 0})},
        {"run-length compression", MakeBmp(2, 2, 8, 1, std::vector<uint8_t>(1024, 0), pixels)},
        {"bit fields with other masks", MakeBmp(2, 2, 32, 3, std::vector<uint8_t>(12, 0), std::vector<uint8_t>(16, 0))},
        {"zero width", MakeBmp(0, 2, 24, 0, {}, pixels)},
        {"height INT32_MIN", patched(22, {0, 0, 0, 0x80})},
        {"huge size", MakeBmp(60000, 60000, 24, 0, {}, pixels)},
        {"too many colours", [] {
             // 1028 bytes are 257 whole entries, so the palette itself is complete and only the
             // count exceeds what 8 bits can index.
             auto f = MakeBmp(2, 2, 8, 0, std::vector<uint8_t>(1028, 0), std::vector<uint8_t>(8, 0));
             f[47] = 1;  // 257 colours for 8 bits
             f[46] = 1;
             return f;
         }()},
    };
    for (auto& c : cases) {
        WriteFile(path, c.file);
        EXPECT_EQ(LoadBitmapX(path.c_str()), nullptr) << c.why;
    }
    // A missing file and a null path must also give null.
    EXPECT_EQ(LoadBitmapX(dir.file("none.bmp").c_str()), nullptr);
    EXPECT_EQ(LoadBitmapX(nullptr), nullptr);
}

}  // namespace
