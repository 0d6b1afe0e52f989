// One page of PDF, as a print job sends it: filled rectangles and pictures
// placed at a size of their own, written as a small PDF 1.4 document. A
// picture keeps its pixels (scaled by the PDF, never resampled here); a
// gray one is embedded as one gray channel, and its pixels are compressed
// for speed rather than size, since the document only travels to the
// local print system or a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster.h"

namespace vx {

class PdfPage {
public:
    // The page in points; positions are given in points from its top-left corner.
    PdfPage(double widthPoints, double heightPoints, std::string title);

    void FillRectangle(double x, double y, double width, double height, bool white);
    // The source rectangle of the picture into the target rectangle, with
    // or without smoothing; false when the picture cannot be compressed.
    bool DrawPicture(const PixelRows& picture, Rect source, double x, double y, double width, double height,
                     bool smooth);
    // The whole document.
    std::vector<uint8_t> Finish() const;

private:
    struct Image {
        int64_t width, height;
        bool gray, smooth;
        std::vector<uint8_t> deflated;
    };
    double width_, height_;
    std::string title_;
    std::string contents_;
    std::vector<Image> images_;
};

}  // namespace vx
