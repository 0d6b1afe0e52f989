// Checks a printed film page: the PDF rasterised, the film found as the
// region that is not white paper, its width that of the printable area,
// and the gray level at the centre of each cell of a 2 x 2 film.
//
// usage: film_page_check FILE.pdf PRINTABLE_WIDTH_MM LEVEL0 LEVEL1 LEVEL2 LEVEL3
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdf_check.h"

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: film_page_check FILE.pdf PRINTABLE_WIDTH_MM LEVEL0 LEVEL1 LEVEL2 LEVEL3\n");
        return 2;
    }
    constexpr int kDpi = 100;
    const test::GrayPage page = test::Rasterise(argv[1], kDpi);
    if (page.width == 0) {
        std::printf("FAIL cannot rasterise %s\n", argv[1]);
        return 1;
    }
    int left = page.width, right = -1, top = page.height, bottom = -1;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (page.At(x, y) < 250) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    int failures = 0;
    const double widthMm = (right - left + 1) * 25.4 / kDpi, expected = std::atof(argv[2]);
    const bool widthOk = std::abs(widthMm - expected) <= 1.5;
    std::printf("%s film %.1f mm wide (printable width %.1f mm), at x %d..%d y %d..%d of %dx%d\n",
                widthOk ? "ok" : "FAIL", widthMm, expected, left, right, top, bottom, page.width, page.height);
    failures += !widthOk;
    const double fx[4] = {0.25, 0.75, 0.25, 0.75}, fy[4] = {0.25, 0.25, 0.75, 0.75};
    for (int i = 0; i < 4; ++i) {
        const int x = left + int(fx[i] * (right - left)), y = top + int(fy[i] * (bottom - top));
        const int level = std::atoi(argv[3 + i]), seen = page.At(x, y);
        const bool ok = std::abs(seen - level) <= 3;
        std::printf("%s cell %d gray %d (expected %d)\n", ok ? "ok" : "FAIL", i, seen, level);
        failures += !ok;
    }
    return failures == 0 ? 0 : 1;
}
