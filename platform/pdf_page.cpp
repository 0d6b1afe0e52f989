#include "pdf_page.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace vx {
namespace {

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// A PDF literal string: parentheses and backslashes escaped, bytes outside
// printable ASCII as octal.
std::string Literal(const std::string& text) {
    std::string out = "(";
    for (unsigned char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c > 0x7E) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += char(c);
        }
    }
    return out + ")";
}

// Whether every pixel of the rectangle has blue = green = red.
bool IsGray(const PixelRows& p, Rect r) {
    if (p.channels == 1) return true;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* px = p.Row(y) + 3 * uint64_t(r.left);
        for (int64_t x = r.left; x < r.right; ++x, px += 3)
            if (px[0] != px[1] || px[1] != px[2]) return false;
    }
    return true;
}

// The rectangle's rows top first, one gray byte or red, green, blue bytes
// per pixel, through deflate at its fastest level. The rectangle is not empty.
bool Deflate(const PixelRows& p, Rect r, bool gray, std::vector<uint8_t>& out) {
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return false;
    const int64_t w = int64_t(r.right) - r.left;
    std::vector<uint8_t> row(size_t(w) * (gray ? 1 : 3));
    // Room for the worst case is reserved, not written: only the pages the
    // output fills become memory of the process.
    out.clear();
    out.reserve(deflateBound(&z, uLong(row.size()) * uLong(int64_t(r.bottom) - r.top)));
    uint8_t chunk[64 * 1024];
    int result = Z_OK;
    for (int32_t y = r.top; result == Z_OK && y < r.bottom; ++y) {
        const uint8_t* px = p.Row(y) + uint64_t(p.channels) * uint64_t(r.left);
        if (p.channels == 1) {
            std::memcpy(row.data(), px, row.size());
        } else if (gray) {
            for (int64_t x = 0; x < w; ++x) row[size_t(x)] = px[3 * x];
        } else {
            for (int64_t x = 0; x < w; ++x) {
                row[size_t(3 * x)] = px[3 * x + 2];
                row[size_t(3 * x + 1)] = px[3 * x + 1];
                row[size_t(3 * x + 2)] = px[3 * x];
            }
        }
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            result = deflate(&z, y + 1 == r.bottom ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (result == Z_OK && z.avail_out == 0);
    }
    deflateEnd(&z);
    return result == Z_STREAM_END;
}

}  // namespace

PdfPage::PdfPage(double widthPoints, double heightPoints, std::string title)
    : width_(widthPoints), height_(heightPoints), title_(std::move(title)) {}

void PdfPage::FillRectangle(double x, double y, double width, double height, bool white) {
    contents_ += std::string(white ? "1" : "0") + " g " + Number(x) + " " + Number(height_ - y - height) + " " +
                 Number(width) + " " + Number(height) + " re f\n";
}

bool PdfPage::DrawPicture(const PixelRows& picture, Rect source, double x, double y, double width, double height,
                          bool smooth) {
    Image image{int64_t(source.right) - source.left, int64_t(source.bottom) - source.top, IsGray(picture, source), smooth, {}};
    if (!Deflate(picture, source, image.gray, image.deflated)) return false;
    images_.push_back(std::move(image));
    // The image space's unit square onto the target rectangle.
    contents_ += "q " + Number(width) + " 0 0 " + Number(height) + " " + Number(x) + " " + Number(height_ - y - height) +
                 " cm /Im" + std::to_string(images_.size()) + " Do Q\n";
    return true;
}

std::vector<uint8_t> PdfPage::Finish() const {
    std::vector<uint8_t> pdf;
    size_t streams = 0;
    for (const Image& image : images_) streams += image.deflated.size();
    pdf.reserve(streams + contents_.size() + 4096);  // one block, never copied as it grows
    std::vector<size_t> offsets;
    const auto put = [&](const std::string& s) { pdf.insert(pdf.end(), s.begin(), s.end()); };
    const auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        put(std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::string xobjects;
    for (size_t i = 0; i < images_.size(); ++i)
        xobjects += "/Im" + std::to_string(i + 1) + " " + std::to_string(6 + i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(width_) + " " + Number(height_) +
           "] /Resources << /XObject << " + xobjects + ">> >> /Contents 4 0 R >>");
    object("<< /Length " + std::to_string(contents_.size()) + " >>\nstream\n" + contents_ + "\nendstream");
    object("<< /Title " + Literal(title_) + " /Producer (Velmora) >>");
    for (const Image& image : images_) {
        offsets.push_back(pdf.size());
        put(std::to_string(offsets.size()) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " +
            std::to_string(image.width) + " /Height " + std::to_string(image.height) + " /ColorSpace " +
            (image.gray ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent 8 /Interpolate " +
            (image.smooth ? "true" : "false") + " /Filter /FlateDecode /Length " + std::to_string(image.deflated.size()) +
            " >>\nstream\n");
        pdf.insert(pdf.end(), image.deflated.begin(), image.deflated.end());
        put("\nendstream\nendobj\n");
    }
    const size_t xref = pdf.size();
    put("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (size_t offset : offsets) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        put(entry);
    }
    put("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
    return pdf;
}

}  // namespace vx
