#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "dimse_elements.h"
#include "print_objects.h"
#include "response_encoder.h"

namespace pvx {
namespace {

constexpr char kGrayscaleImageBoxUid[] = "1.2.840.10008.5.1.1.4";
constexpr char kColorImageBoxUid[] = "1.2.840.10008.5.1.1.4.1";
constexpr uint8_t kSequenceDelimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};

// Reads "%d" as formatted input does: blanks skipped, an optional sign,
// at least one digit. Values beyond 32 bits are clamped.
bool ScanNumber(const char*& p, int32_t& value) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        p = start;
        return false;
    }
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = std::min<int64_t>(v * 10 + (*p++ - '0'), int64_t(INT32_MAX) + 1);
    }
    v = negative ? -v : v;
    value = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return true;
}

bool Literal(const char*& p, const char* text) {
    const size_t n = std::strlen(text);
    if (std::strncmp(p, text, n) != 0) return false;
    p += n;
    return true;
}

// "<prefix>%d,%d": the numbers scanned before the first mismatch are stored.
void ScanLayout(const char* text, const char* prefix, int32_t& columns, int32_t& rows) {
    const char* p = text;
    if (Literal(p, prefix) && ScanNumber(p, columns) && Literal(p, ",")) ScanNumber(p, rows);
}

// A dataset sequence copied from the request: it goes back with undefined
// length when it ends with its delimitation item, else with its own length.
void CopySequence(vx::ByteWriter& out, const ElementRef& sequence) {
    if (!sequence.present()) return;
    const auto value = sequence.value();
    const bool delimited =
        value.size() >= 8 && std::memcmp(value.data() + value.size() - 8, kSequenceDelimiter, 8) == 0;
    out.bytes(sequence.bytes.first(4));
    out.u32le(delimited ? kUndefinedLength : sequence.length());
    out.bytes(value);
}

void PutItemStart(vx::ByteWriter& out) {
    out.u32le(0xE000FFFE);
    out.u32le(kUndefinedLength);
}

void PutDelimiter(vx::ByteWriter& out, uint16_t element) {
    out.u16le(0xFFFE);
    out.u16le(element);
    out.u32le(0);
}

void PutPaddedUid(vx::ByteWriter& out, uint32_t tag, const char* uid) {
    const size_t length = std::strlen(uid);
    const uint8_t pad[1] = {0};
    out.u16le(uint16_t(tag >> 16));
    out.u16le(uint16_t(tag));
    out.u32le(uint32_t((length + 1) / 2 * 2));
    out.text(uid, length);
    if (length % 2) out.bytes(pad);
}

void PutReferencedFilmSession(vx::ByteWriter& out) {
    out.u16le(0x2010);
    out.u16le(0x0500);
    out.u32le(kUndefinedLength);
    PutItemStart(out);
    PutPaddedUid(out, Tag(0x0008, 0x1150), "1.2.840.10008.5.1.1.1");
    PutPaddedUid(out, Tag(0x0008, 0x1155), kFilmSessionUid);
    PutDelimiter(out, 0xE00D);
    PutDelimiter(out, 0xE0DD);
}

void PutImageBoxList(vx::ByteWriter& out, const Association& a) {
    out.u16le(0x2010);
    out.u16le(0x0510);
    out.u32le(kUndefinedLength);
    const int64_t count = int64_t(a.canvas.filmColumns) * a.canvas.filmRows;
    for (int64_t i = 0; i < count; ++i) {
        char uid[32];
        std::snprintf(uid, sizeof uid, "2013.06.05.16.%04d", int(i));
        PutItemStart(out);
        PutPaddedUid(out, Tag(0x0008, 0x1150), a.colorPrint ? kColorImageBoxUid : kGrayscaleImageBoxUid);
        PutPaddedUid(out, Tag(0x0008, 0x1155), uid);
        PutDelimiter(out, 0xE00D);
    }
    PutDelimiter(out, 0xE0DD);
}

}  // namespace

void ParseImageDisplayFormat(Association& a) {
    const CommandIndex& c = a.commandIndex;
    if (c.commandField.u16() != NCreateRq || !IsClass(c.affectedSopClassUid, kFilmBoxClass)) return;
    a.canvas.Clear();  // a new film box starts a new page; an unprinted one is released
    ReleasePixels(a);

    char text[100] = {};
    const auto value = a.filmBoxIndex.imageDisplayFormat.value();
    std::copy_n(value.begin(), std::min(value.size(), sizeof text - 1), text);
    for (char& ch : text) ch = char(std::toupper(static_cast<unsigned char>(ch)));

    int32_t columns = 0, rows = 0;
    switch (text[0]) {
    case 'S': ScanLayout(text, "STANDARD\\", columns, rows); break;
    case 'R': ScanLayout(text, "ROW\\", columns, rows); break;
    case 'C': ScanLayout(text, "COL\\", columns, rows); break;
    }
    if (int64_t(columns) * rows > kMaxImageBoxes) columns = rows = 0;
    const FilmBoxIndex& f = a.filmBoxIndex;
    ParseFilmBoxRequest(a.canvas.request, f.filmOrientation.value(), f.filmSizeId.value(), f.magnificationType.value(),
                        f.borderDensity.value(), f.emptyImageDensity.value());
    a.canvas.filmColumns = columns;
    a.canvas.filmRows = rows;
}

size_t BuildFilmBoxResponse(const Association& a, std::vector<uint8_t>& buffer) {
    if (!IsClass(a.commandIndex.affectedSopClassUid, kFilmBoxClass)) return 0;
    const FilmBoxIndex& f = a.filmBoxIndex;
    vx::ByteWriter out(buffer);
    BeginPdu(out, a.commandIndex.contextId, kLastDataSetFragment);
    CopyIfPresent(out, f.iccProfile);
    CopyIfPresent(out, f.imageDisplayFormat);
    CopyIfPresent(out, f.annotationDisplayFormatId);
    CopyOrDefault(out, f.filmOrientation, Tag(0x2010, 0x0040), "PORTRAIT", 8);
    CopyOrDefault(out, f.filmSizeId, Tag(0x2010, 0x0050), "14INX17IN ", 10);
    CopyOrDefault(out, f.magnificationType, Tag(0x2010, 0x0060), "REPLICATE ", 10);
    CopyIfPresent(out, f.smoothingType);
    CopyIfPresent(out, f.borderDensity);
    CopyIfPresent(out, f.emptyImageDensity);
    CopyIfPresent(out, f.minDensity);
    if (f.maxDensity.present()) {
        CopyElement(out, f.maxDensity);
    } else {
        PutU16(out, Tag(0x2010, 0x0130), 300);
    }
    CopyIfPresent(out, f.trim);
    CopyOrDefault(out, f.configurationInformation, Tag(0x2010, 0x0150), "", 0);
    CopyIfPresent(out, f.illumination);
    CopyIfPresent(out, f.reflectedAmbientLight);
    if (f.referencedFilmSessionSequence.present()) PutReferencedFilmSession(out);
    if (f.referencedImageBoxSequence.present()) {
        CopySequence(out, f.referencedImageBoxSequence);
    } else {
        PutImageBoxList(out, a);
    }
    CopySequence(out, f.referencedBasicAnnotationBoxSequence);
    CopyIfPresent(out, f.requestedResolutionId);
    CopySequence(out, f.referencedPresentationLutSequence);
    return FinishPdu(out);
}

}  // namespace pvx
