// Looking at a PDF the way a printer would: its page size (poppler's
// pdfinfo) and its page rasterised to gray pixels (poppler's pdftoppm).
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test {

inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        pclose(pipe);
    }
    return out;
}

// Width and height of the first page in points, from pdfinfo.
inline std::pair<double, double> PageSizePoints(const std::string& pdf) {
    const std::string info = CommandOutput("pdfinfo '" + pdf + "' 2>&1");
    double w = 0, h = 0;
    const size_t at = info.find("Page size:");
    if (at != std::string::npos) std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h);
    return {w, h};
}

struct GrayPage {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    int At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// The first page at `dpi`, through pdftoppm's PGM output.
inline GrayPage Rasterise(const std::string& pdf, int dpi) {
    const std::string base = pdf + ".raster";
    CommandOutput("pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " '" + pdf + "' '" + base + "' 2>&1");
    GrayPage page;
    std::ifstream in(base + ".pgm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> page.width >> page.height >> maxval;
    in.get();
    if (magic != "P5" || maxval != 255) return {};
    page.pixels.resize(size_t(page.width) * page.height);
    in.read(reinterpret_cast<char*>(page.pixels.data()), long(page.pixels.size()));
    std::filesystem::remove(base + ".pgm");
    return page;
}

inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace test
