#include "pdf_page.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include "two_cores.h"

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

// Row y of the rectangle as the PDF takes it: one gray byte, or red,
// green and blue bytes, a pixel.
void RowBytes(const PixelRows& p, Rect r, bool gray, int32_t y, uint8_t* row) {
    const int64_t w = int64_t(r.right) - r.left;
    const uint8_t* px = p.Row(y) + uint64_t(p.channels) * uint64_t(r.left);
    if (p.channels == 1) {
        std::memcpy(row, px, size_t(w));
    } else if (gray) {
        for (int64_t x = 0; x < w; ++x) row[x] = px[3 * x];
    } else {
        for (int64_t x = 0; x < w; ++x) {
            row[3 * x] = px[3 * x + 2];
            row[3 * x + 1] = px[3 * x + 1];
            row[3 * x + 2] = px[3 * x];
        }
    }
}

// The rows [top, bottom) of the rectangle as raw deflate by ISA-L at its
// fastest level (several times zlib's speed on films, the same size), the
// window primed with the rows before them (so that matches reach back as
// in one stream), ended by a sync flush, or by the last block.
struct Part {
    std::vector<uint8_t> deflated;
    uint32_t adler = 1;
    uLong length = 0;
    bool ok = false;
};

// Rows that lie one after the other in memory, as the PDF takes them: a gray
// page's, top first, whole rows of the rectangle.
bool Contiguous(const PixelRows& p, Rect r) {
    return p.channels == 1 && !p.bottomUp && p.stride == uint64_t(p.width) && r.left == 0 && r.right == p.width;
}

void DeflatePart(const PixelRows& p, Rect r, bool gray, int32_t top, int32_t bottom, bool last, Part& part) {
    auto z = std::make_unique<isal_zstream>();
    isal_deflate_init(z.get());
    std::vector<uint8_t> levelBuffer(ISAL_DEF_LVL1_SMALL);  // as fast on pages as the default, a third of its size
    z->level = 1;
    z->level_buf = levelBuffer.data();
    z->level_buf_size = uint32_t(levelBuffer.size());
    const size_t rowSize = size_t(int64_t(r.right) - r.left) * (gray ? 1 : 3);
    if (top > r.top) {
        constexpr size_t kWindow = 32 * 1024;
        const int32_t before = int32_t(std::min<int64_t>(top - r.top, int64_t(kWindow / rowSize + 1)));
        std::vector<uint8_t> earlier(rowSize * size_t(before));
        for (int32_t i = 0; i < before; ++i) RowBytes(p, r, gray, top - before + i, earlier.data() + rowSize * size_t(i));
        const size_t keep = std::min(kWindow, earlier.size());
        if (isal_deflate_set_dict(z.get(), earlier.data() + earlier.size() - keep, uint32_t(keep)) != COMP_OK) return;
    }
    const uint64_t bytes = uint64_t(rowSize) * uint64_t(bottom - top);
    // Room for the worst case (stored blocks) is reserved, not written: only
    // the pages the output fills become memory of the process.
    part.deflated.reserve(bytes + bytes / 64 + 1024);
    uint8_t chunk[64 * 1024];
    // Rows not side by side are gathered a batch at a time.
    const bool contiguous = Contiguous(p, r);
    const int32_t batchRows = contiguous ? bottom - top : int32_t(std::max<size_t>(1, (256 * 1024) / rowSize));
    std::vector<uint8_t> batch(contiguous ? 0 : rowSize * size_t(batchRows));
    for (int32_t y = top; y < bottom;) {
        const int32_t rows = std::min(batchRows, bottom - y);
        const uint8_t* in = batch.data();
        if (contiguous) {
            in = p.Row(y) + r.left;
        } else {
            for (int32_t i = 0; i < rows; ++i) RowBytes(p, r, gray, y + i, batch.data() + rowSize * size_t(i));
        }
        const uint64_t size = uint64_t(rowSize) * uint64_t(rows);
        y += rows;
        part.adler = isal_adler32(part.adler, in, size);
        part.length += uLong(size);
        const bool end = y == bottom;
        z->next_in = const_cast<uint8_t*>(in);
        z->avail_in = uint32_t(size);
        z->flush = end && !last ? SYNC_FLUSH : NO_FLUSH;
        z->end_of_stream = end && last;
        // Until the input is taken (and, at the end, flushed or finished).
        for (;;) {
            z->next_out = chunk;
            z->avail_out = sizeof chunk;
            const uint32_t before = z->avail_in;
            const auto stateBefore = z->internal_state.state;
            if (isal_deflate(z.get()) != COMP_OK) return;
            if (z->avail_out == sizeof chunk && z->avail_in == before && z->internal_state.state == stateBefore)
                return;  // no progress: never expected, never waited on
            part.deflated.insert(part.deflated.end(), chunk, chunk + (sizeof chunk - z->avail_out));
            if (z->avail_in > 0 || z->avail_out == 0) continue;
            if (!end) break;
            const auto state = z->internal_state.state;
            if (last ? state == ZSTATE_END : state == ZSTATE_NEW_HDR) break;
        }
    }
    part.ok = true;
}

// The rectangle's rows top first as one zlib stream. A large picture is
// deflated in two parts on two cores, joined as pigz joins them: the first
// ends on a byte boundary, the second continues the stream, their checksums
// combined. The rectangle is not empty.
bool Deflate(const PixelRows& p, Rect r, bool gray, std::vector<uint8_t>& out) {
    const uint64_t bytes = uint64_t(int64_t(r.right) - r.left) * (gray ? 1 : 3) * uint64_t(int64_t(r.bottom) - r.top);
    const bool split = WorthTwoCores(bytes) && r.bottom - r.top >= 2;
    const int32_t middle = split ? r.top + (r.bottom - r.top) / 2 : r.bottom;
    Part first, second;
    if (split) {
        OnTwoCores([&] { DeflatePart(p, r, gray, middle, r.bottom, true, second); },
                   [&] { DeflatePart(p, r, gray, r.top, middle, false, first); });
    } else {
        DeflatePart(p, r, gray, r.top, r.bottom, true, first);
        second.ok = true;
    }
    if (!first.ok || !second.ok) return false;
    const uLong adler = split ? adler32_combine(first.adler, second.adler, z_off_t(second.length)) : first.adler;
    out.clear();
    out.reserve(2 + first.deflated.size() + second.deflated.size() + 4);
    out.insert(out.end(), {0x78, 0x01});  // deflate, 32 KiB window, fastest level
    out.insert(out.end(), first.deflated.begin(), first.deflated.end());
    out.insert(out.end(), second.deflated.begin(), second.deflated.end());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
    return true;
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
