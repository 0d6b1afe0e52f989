// The layout of a film box, read from its Image Display Format: how many
// image boxes it holds and where each lies on the page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "raster.h"

namespace pvx {

// Layouts with more image boxes than this are refused.
constexpr int64_t kMaxImageBoxes = 1024;

// STANDARD\C,R is R rows of C image boxes; ROW\a,b,… rows of a, b, …
// image boxes of equal height; COL\a,b,… columns of a, b, … image boxes of
// equal width. Image boxes are numbered along the rows (left to right, top
// to bottom), and for COL along the columns (top to bottom, left to right).
struct FilmLayout {
    bool byColumns = false;
    std::vector<int32_t> counts;  // image boxes per row (per column for COL)

    int32_t Cells() const;
    int32_t Lines() const { return int32_t(counts.size()); }
    int32_t MostInALine() const;
    int32_t Columns() const { return byColumns ? Lines() : MostInALine(); }
    int32_t Rows() const { return byColumns ? MostInALine() : Lines(); }
};

// The layout of an Image Display Format (letters of any case, padding
// ignored); nothing for a format that cannot be laid out (SLIDE,
// SUPERSLIDE, CUSTOM\i, a count of 0, more than kMaxImageBoxes boxes).
std::optional<FilmLayout> ParseDisplayFormat(std::span<const uint8_t> value);

// The page of a layout whose cells are at most cellWidth x cellHeight:
// as wide (for COL, as high) as its fullest line, the cells of a line with
// fewer boxes shared out over that width, one pixel between neighbours.
struct PageGeometry {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<vx::Rect> cells;  // by image box position
    std::vector<vx::Rect> annotations;  // the places of its texts, by annotation position
};
PageGeometry LayOut(const FilmLayout& layout, int32_t cellWidth, int32_t cellHeight);

}  // namespace pvx
