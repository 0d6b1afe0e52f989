// One line of text drawn with the machine's fonts: fontconfig finds a
// sans-serif font that has its characters (Latin, Chinese, …), HarfBuzz
// shapes it, FreeType draws its glyphs anti-aliased. Our stand-in for a
// device context's DrawText.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vx {

struct TextCoverage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> cover;  // how much of each pixel the text covers, 0–255, row by row
};

// The text (UTF-8) centred in a box of width x height pixels: its glyphs
// as tall as two thirds of the box where the width holds them, else smaller
// down to a third of the box, else cut with an ellipsis at that size. An
// empty text gives an empty box; nothing when no font can be had.
__attribute__((visibility("default"))) std::optional<TextCoverage> DrawTextLine(std::string_view utf8, int32_t width, int32_t height);

}  // namespace vx
