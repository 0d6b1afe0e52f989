/*
 * Turns the text of a display format into rows or columns of image box counts, then those counts
 * into pixel rectangles. ParseDisplayFormat normalises the text, has Counts read the numbers and
 * checks the total; LayOut takes the resulting FilmLayout and places the cells. The functions
 * share no state, and a format that fails a check yields nullopt rather than a partial layout.
 */
#include "film_layout.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <string>
#include <string_view>

namespace pvx {
namespace {

// "<n>,<n>,…": whole positive numbers, blanks and a plus sign allowed before each.
std::optional<std::vector<int32_t>> Counts(std::string_view text) {
    std::vector<int32_t> counts;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && text[at] == '+') ++at;
        const size_t start = at;
        int64_t n = 0;
        // Stopping once n passes the limit keeps a long run of digits from overflowing; the range
        // check below then refuses it.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && n <= kMaxImageBoxes)
            n = n * 10 + (text[at++] - '0');
        if (at == start || n < 1 || n > kMaxImageBoxes) return std::nullopt;
        counts.push_back(int32_t(n));
        if (at == text.size()) return counts;
        // A trailing comma is refused too: the next round finds no digit, so at equals start.
        if (text[at++] != ',') return std::nullopt;
    }
}

}  // namespace

int32_t FilmLayout::Cells() const { return std::accumulate(counts.begin(), counts.end(), 0); }

int32_t FilmLayout::MostInALine() const { return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end()); }

std::optional<FilmLayout> ParseDisplayFormat(std::span<const uint8_t> value) {
    std::string text(value.begin(), value.end());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    const size_t slash = text.find('\\');
    if (slash == std::string::npos) return std::nullopt;
    const std::string kind = text.substr(0, slash);
    const auto counts = Counts(std::string_view(text).substr(slash + 1));
    if (!counts) return std::nullopt;
    FilmLayout layout;
    if (kind == "STANDARD") {
        if (counts->size() != 2) return std::nullopt;
        // The columns come first: STANDARD\3,2 becomes counts {3, 3}, two rows of three.
        layout.counts.assign(size_t((*counts)[1]), (*counts)[0]);
    } else if (kind == "ROW" || kind == "COL") {
        layout.byColumns = kind == "COL";
        layout.counts = *counts;
    } else {
        return std::nullopt;
    }
    // Each count may pass on its own and the sum still be too large: STANDARD\40,30 makes 1200
    // boxes.
    if (int64_t(layout.Cells()) > kMaxImageBoxes || layout.counts.size() > size_t(kMaxImageBoxes)) return std::nullopt;
    return layout;
}

PageGeometry LayOut(const FilmLayout& layout, int32_t cellWidth, int32_t cellHeight) {
    // Laid out in rows; a COL layout is the same laid out across, then turned.
    const int32_t across = layout.byColumns ? cellHeight : cellWidth;
    const int32_t down = layout.byColumns ? cellWidth : cellHeight;
    const int64_t lineLength = int64_t(layout.MostInALine()) * (across + 1) - 1;
    const int64_t lines = int64_t(layout.Lines()) * (down + 1) - 1;
    PageGeometry page;
    // An empty layout gives -1 here, and the page stays 0 x 0 without cells.
    if (lineLength <= 0 || lines <= 0) return page;
    for (int64_t line = 0; line < layout.Lines(); ++line) {
        const int64_t n = layout.counts[size_t(line)];
        for (int64_t k = 0; k < n; ++k) {
            // Right edges are exclusive. With lineLength 302, two boxes span 0 to 150 and 151 to
            // 302, so rounding makes widths differ by a pixel while the gap stays one.
            const int32_t from = int32_t(k * (lineLength + 1) / n), to = int32_t((k + 1) * (lineLength + 1) / n - 1);
            const int32_t top = int32_t(line * (down + 1)), bottom = top + down;
            page.cells.push_back(layout.byColumns ? vx::Rect{top, from, bottom, to} : vx::Rect{from, top, to, bottom});
        }
    }
    page.width = int32_t(layout.byColumns ? lines : lineLength);
    page.height = int32_t(layout.byColumns ? lineLength : lines);
    return page;
}

}  // namespace pvx
