/*
 * Draws one line of UTF-8 text into a box of one-byte coverage values, centred both ways.
 * Fontconfig picks one font file for the characters, HarfBuzz turns them into placed glyphs and
 * FreeType renders these. Shaping is repeated at smaller sizes, then with characters cut from the
 * end, until the line fits the width. Drawing uses the buffer of the last pass and relies on the
 * face still having that pass's size. Each call opens its own FreeType library and face, while the
 * fontconfig lookup runs under a lock shared by all calls.
 */
#include "text_line.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

namespace vx {
namespace {

// This and the closers below let unique_ptr release the C libraries' objects on every return path.
struct FtLibraryCloser {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FtFaceCloser {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};
struct HbFontCloser {
    void operator()(hb_font_t* f) const { hb_font_destroy(f); }
};
struct HbBufferCloser {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};
struct FcPatternCloser {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcCharSetCloser {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};

// The font file (and face index) fontconfig prefers for these characters.
std::optional<std::pair<std::string, int>> FontFor(std::string_view utf8) {
    static std::mutex lock;  // fontconfig's default configuration, loaded once
    std::lock_guard guard(lock);
    if (!FcInit()) return std::nullopt;
    const std::unique_ptr<FcCharSet, FcCharSetCloser> characters(FcCharSetCreate());
    const auto* bytes = reinterpret_cast<const FcChar8*>(utf8.data());
    for (int at = 0, left = int(utf8.size()); left > 0;) {
        FcChar32 c = 0;
        const int n = FcUtf8ToUcs4(bytes + at, &c, left);
        // Malformed UTF-8 ends the scan; the font is then chosen by the characters read so far.
        if (n <= 0) break;
        FcCharSetAddChar(characters.get(), c);
        at += n, left -= n;
    }
    const std::unique_ptr<FcPattern, FcPatternCloser> pattern(FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, characters.get());
    // Both substitutions must run before FcFontMatch, which expects a pattern completed by the
    // configuration and the defaults.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcPattern, FcPatternCloser> match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* file = nullptr;
    int index = 0;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    // The file name belongs to the matched pattern, which is freed on return, so it is copied into
    // a string.
    return std::pair{std::string(reinterpret_cast<const char*>(file)), index};
}

struct Shaped {
    std::unique_ptr<hb_buffer_t, HbBufferCloser> buffer;
    int32_t width = 0;  // pixels
};

// Shapes at the size the font was created with, guessing script, direction and language from the
// text itself.
Shaped Shape(hb_font_t* font, std::string_view utf8) {
    Shaped s{std::unique_ptr<hb_buffer_t, HbBufferCloser>(hb_buffer_create())};
    hb_buffer_add_utf8(s.buffer.get(), utf8.data(), int(utf8.size()), 0, int(utf8.size()));
    hb_buffer_guess_segment_properties(s.buffer.get());
    hb_shape(font, s.buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(s.buffer.get(), &count);
    int64_t advance = 0;
    for (unsigned i = 0; i < count; ++i) advance += positions[i].x_advance;
    // Advances are in 64ths of a pixel and the sum is rounded up, so 641 gives 11 pixels and a
    // line that fits by this width is not a fraction too wide.
    s.width = int32_t((advance + 63) / 64);
    return s;
}

// The text without its last character (whole UTF-8 sequences).
std::string WithoutLast(std::string text) {
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    // The loop has dropped the continuation bytes; this drops the byte that leads them. For C3 A9,
    // A9 goes above and C3 here.
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace

// Nothing is returned for a box without area or when no font can be found or opened. Text that is
// blank, or too wide even when cut to the ellipsis, gives an empty box instead.
std::optional<TextCoverage> DrawTextLine(std::string_view utf8, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    TextCoverage out{width, height, std::vector<uint8_t>(size_t(width) * size_t(height), 0)};
    if (utf8.find_first_not_of(' ') == std::string_view::npos) return out;
    const auto font = FontFor(utf8);
    if (!font) return std::nullopt;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return std::nullopt;
    const std::unique_ptr<FT_LibraryRec_, FtLibraryCloser> libraryHolder(library);
    FT_Face face = nullptr;
    if (FT_New_Face(library, font->first.c_str(), font->second, &face) != 0) return std::nullopt;
    // Declared after the library's holder so that it is destroyed first: FT_Done_FreeType also
    // frees the library's faces, and closing one afterwards would touch freed memory.
    const std::unique_ptr<FT_FaceRec_, FtFaceCloser> faceHolder(face);

    // The largest size at which the text fits, then cut where even the smallest does not.
    const int32_t tallest = std::max(1, height * 2 / 3), smallest = std::max(1, height / 3);
    std::string kept(utf8);
    bool cut = false;
    int32_t size = tallest;
    std::unique_ptr<hb_font_t, HbFontCloser> hbFont;
    Shaped shaped;
    for (;;) {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
        // Made anew in each pass because the HarfBuzz font takes its scale from the face when it
        // is created.
        hbFont.reset(hb_ft_font_create_referenced(face));
        shaped = Shape(hbFont.get(), cut ? kept + "\u2026" : kept);
        if (shaped.width <= width) break;
        if (size > smallest) {
            // Shrinks in proportion to the excess: in a box 30 high and 200 wide, text 300 wide at
            // size 20 goes to 13, never below the smallest, 10. The width exceeds the box here, so
            // the size falls each time and the loop ends.
            size = std::max(smallest, int32_t(int64_t(size) * width / shaped.width));
            continue;
        }
        // Characters go from the end until the rest and an ellipsis fit.
        if (kept.empty()) return out;
        // Cuts from the text without its ellipsis, which is added only for shaping and so is never
        // cut itself.
        kept = WithoutLast(std::move(kept));
        cut = true;
    }

    unsigned count = 0;
    const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(shaped.buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(shaped.buffer.get(), &count);
    // Centred: the baseline so that the face's ascender and descender sit evenly in the box.
    const int32_t ascender = int32_t(face->size->metrics.ascender >> 6), descender = int32_t(-face->size->metrics.descender >> 6);
    // With a height of 30, an ascender of 19 and a descender of 5, the 6 spare pixels are halved
    // and the baseline falls on row 22.
    const int32_t baseline = (height - (ascender + descender)) / 2 + ascender;
    // The pen counts in 64ths of a pixel like the advances. The loop above ended with a width that
    // fits, so the left margin is not negative.
    int64_t penX = int64_t(width - shaped.width) / 2 * 64, penY = int64_t(baseline) * 64;
    for (unsigned i = 0; i < count; ++i) {
        // After shaping, codepoint holds a glyph index of this face, no longer a character. A
        // glyph that fails to load is left out, but the pen still moves past it.
        if (FT_Load_Glyph(face, glyphs[i].codepoint, FT_LOAD_RENDER) == 0) {
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            const int64_t left = (penX + positions[i].x_offset) / 64 + face->glyph->bitmap_left;
            // HarfBuzz and FreeType measure upwards while rows count downwards, so vertical
            // offsets, bearings and advances are subtracted.
            const int64_t top = (penY - positions[i].y_offset) / 64 - face->glyph->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int64_t y = top + row;
                // Parts of glyphs may reach outside the box even when the advances fit, so each
                // pixel is checked before it is written.
                if (y < 0 || y >= height) continue;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int64_t x = left + column;
                    if (x < 0 || x >= width) continue;
                    uint8_t& cover = out.cover[size_t(y) * size_t(width) + size_t(x)];
                    // Where glyphs overlap the stronger coverage stays; a sum could overflow the
                    // byte.
                    cover = std::max(cover, bitmap.buffer[size_t(row) * size_t(bitmap.pitch) + column]);
                }
            }
        }
        penX += positions[i].x_advance;
        penY -= positions[i].y_advance;
    }
    return out;
}

}  // namespace vx
