// Basic Film Box: N-CREATE, N-SET, N-ACTION and N-DELETE.
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "command_reader.h"
#include "dimse_elements.h"
#include "palisandervox.h"
#include "print_objects.h"
#include "message_writer.h"

namespace pvx {
namespace {

constexpr uint8_t kSequenceDelimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};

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

void PutSequenceStart(vx::ByteWriter& out, uint32_t tag) {
    out.u16le(uint16_t(tag >> 16));
    out.u16le(uint16_t(tag));
    out.u32le(kUndefinedLength);
}

// One item of a reference sequence: class and instance.
void PutReference(vx::ByteWriter& out, std::string_view sopClass, std::string_view instance) {
    PutItemStart(out);
    PutUid(out, Tag(0x0008, 0x1150), sopClass);
    PutUid(out, Tag(0x0008, 0x1155), instance);
    PutDelimiter(out, 0xE00D);
}

// What a film box response says of the values it was asked for: a value
// replaced goes back as the one used, or not at all where the printer's
// own is used (a Film Size ID it does not know).
struct FilmBoxEcho {
    const char* magnification = nullptr;  // the default used, when none was sent or it was replaced
    bool filmSizeReplaced = false;
    const char* border = nullptr;  // BLACK, for a density replaced
    const char* empty = nullptr;
    bool smoothingIgnored = false;
};

size_t BuildFilmBoxResponse(Association& a, const FilmBox& box, const std::string& sessionUid, const FilmBoxEcho& echo) {
    const FilmBoxIndex& f = a.filmBoxIndex;
    vx::ByteWriter out(a.responseDataSet.data);
    BeginPdu(out, a.commandIndex.contextId, kLastDataSetFragment);
    CopyIfPresent(out, f.iccProfile);
    CopyIfPresent(out, f.imageDisplayFormat);
    CopyIfPresent(out, f.annotationDisplayFormatId);
    CopyOrDefault(out, f.filmOrientation, Tag(0x2010, 0x0040), "PORTRAIT", 8);
    // No Film Size ID is named where the printer's default paper is used.
    if (!echo.filmSizeReplaced) CopyIfPresent(out, f.filmSizeId);
    if (echo.magnification) {
        PutPaddedText(out, Tag(0x2010, 0x0060), echo.magnification);
    } else {
        CopyElement(out, f.magnificationType);
    }
    if (!echo.smoothingIgnored) CopyIfPresent(out, f.smoothingType);
    if (echo.border) {
        PutPaddedText(out, Tag(0x2010, 0x0100), echo.border);
    } else {
        CopyIfPresent(out, f.borderDensity);
    }
    if (echo.empty) {
        PutPaddedText(out, Tag(0x2010, 0x0110), echo.empty);
    } else {
        CopyIfPresent(out, f.emptyImageDensity);
    }
    CopyIfPresent(out, f.minDensity);
    if (f.maxDensity.present()) {
        CopyElement(out, f.maxDensity);
    } else {
        PutU16(out, Tag(0x2010, 0x0130), uint16_t(box.densities.maxDensity));
    }
    CopyIfPresent(out, f.trim);
    CopyOrDefault(out, f.configurationInformation, Tag(0x2010, 0x0150), "", 0);
    CopyIfPresent(out, f.illumination);
    CopyIfPresent(out, f.reflectedAmbientLight);
    if (f.referencedFilmSessionSequence.present()) {
        PutSequenceStart(out, Tag(0x2010, 0x0500));
        PutReference(out, kFilmSessionClass, sessionUid);
        PutDelimiter(out, 0xE0DD);
    }
    // The image boxes are the SCP's to name: their UIDs are the ones its N-SETs address.
    PutSequenceStart(out, Tag(0x2010, 0x0510));
    for (const ImageBox& imageBox : box.imageBoxes)
        PutReference(out, a.colorPrint ? kColorImageBoxClass : kGrayscaleImageBoxClass, imageBox.uid);
    PutDelimiter(out, 0xE0DD);
    CopySequence(out, f.referencedBasicAnnotationBoxSequence);
    CopyIfPresent(out, f.requestedResolutionId);
    CopySequence(out, f.referencedPresentationLutSequence);
    return FinishPdu(out);
}

// The sequence element whose length field is replaced by its measured length
// when it arrives undefined, so that it reads as a block ending after its delimiter.
ElementRef* MeasuredSequence(uint32_t tag, FilmBoxIndex& index) {
    switch (tag) {
    case Tag(0x2010, 0x0500): return &index.referencedFilmSessionSequence;
    case Tag(0x2010, 0x0510): return &index.referencedImageBoxSequence;
    case Tag(0x2010, 0x0520): return &index.referencedBasicAnnotationBoxSequence;
    case Tag(0x2050, 0x0500): return &index.referencedPresentationLutSequence;
    default: return nullptr;
    }
}

// The session and film box the request addresses, or null.
FilmBox* AddressedFilmBox(Association& a) { return a.objects.FindFilmBox(AddressedInstance(a)); }

// What the film box's attributes ask of the print, taken into the box only
// when all of them can be: an N-CREATE starts from the defaults, an N-SET
// changes what it carries and nothing else (PS3.4 H.4.2.2.2). A failure
// status for a value that cannot mean anything, a Presentation LUT that
// does not exist or one changed under images set; the warning 0x0116 where
// a value was replaced by the one used.
Answer ReadFilmRequest(Association& a, FilmBox& box, bool creating, FilmBoxEcho& echo) {
    const FilmBoxIndex& f = a.filmBoxIndex;
    FilmRequest r = creating ? FilmRequest{} : box.request;
    Densities d = creating ? Densities{} : box.densities;
    std::string lutUid = box.lutUid;
    uint16_t status = kStatusSuccess;
    const auto taken = [&](Taken t) {
        if (t == Taken::Replaced) status = kStatusValueOutOfRange;
        return t != Taken::Refused;
    };
    if (f.referencedPresentationLutSequence.present()) {
        const std::string lut = ReferencedUid(f.referencedPresentationLutSequence.value());
        if (!a.objects.FindLut(lut) || (box.HasImages() && lut != box.lutUid)) return Answered(kStatusInvalidAttributeValue);
        lutUid = lut;
    }
    if (f.filmOrientation.present() && !taken(ParseOrientation(f.filmOrientation.value(), r.landscape)))
        return Answered(kStatusInvalidAttributeValue);
    if (f.filmSizeId.present() && (echo.filmSizeReplaced = ParseFilmSize(f.filmSizeId.value(), r.filmSize) == Taken::Replaced))
        taken(Taken::Replaced);
    // Smooth by default where the mode follows the request; sharp where the printer's defaults hold.
    const bool smoothByDefault = a.filmAsRequested;
    if (f.magnificationType.present()) {
        if (ParseMagnification(f.magnificationType.value(), smoothByDefault, r.smooth) == Taken::Replaced) {
            taken(Taken::Replaced);
            echo.magnification = smoothByDefault ? "BILINEAR" : "REPLICATE";
        }
    } else if (creating) {
        r.smooth = smoothByDefault;
        echo.magnification = smoothByDefault ? "BILINEAR" : "REPLICATE";
    }
    // Smoothing Type names a printer's own smoothing, which no page here has.
    if (f.smoothingType.present() && !Unpadded(f.smoothingType.value()).empty()) {
        taken(Taken::Replaced);
        echo.smoothingIgnored = true;
    }
    for (const auto& [element, gray, said] : {std::tuple{&f.borderDensity, &r.borderGray, &echo.border},
                                              std::tuple{&f.emptyImageDensity, &r.emptyGray, &echo.empty}}) {
        if (!element->present()) continue;
        const Taken t = ParseDensity(element->value(), *gray);
        if (!taken(t)) return Answered(kStatusInvalidAttributeValue);
        if (t == Taken::Replaced) *said = "BLACK";
    }
    if (f.trim.present() && !taken(ParseTrim(f.trim.value()))) return Answered(kStatusInvalidAttributeValue);
    if (f.minDensity.present()) d.minDensity = f.minDensity.u16();
    if (f.maxDensity.present()) d.maxDensity = f.maxDensity.u16();
    if (d.minDensity > d.maxDensity) return Answered(kStatusInvalidAttributeValue);
    if (f.illumination.present()) d.illumination = f.illumination.u16();
    if (f.reflectedAmbientLight.present()) d.reflectedAmbientLight = f.reflectedAmbientLight.u16();
    box.request = r;
    box.densities = d;
    box.lutUid = lutUid;
    return Answered(status);
}

}  // namespace

void IndexFilmBox(std::span<uint8_t> data, FilmBoxIndex& index) {
    index = {};
    size_t offset = 0;
    while (auto header = HeaderAt(data, offset)) {
        uint32_t length = header->length;
        ElementRef* sequence = MeasuredSequence(header->tag, index);
        if (sequence && length == kUndefinedLength) {
            length = MeasureUndefinedSequence(data.subspan(offset + 8));
            for (int i = 0; i < 4; ++i) data[offset + 4 + i] = uint8_t(length >> (8 * i));
        }
        if (length > data.size() - offset - 8) return;
        const ElementRef e{data.subspan(offset, 8 + size_t(length))};
        if (sequence) *sequence = e;
        switch (header->tag) {
        case Tag(0x0028, 0x2000): index.iccProfile = e; break;
        case Tag(0x2010, 0x0010): index.imageDisplayFormat = e; break;
        case Tag(0x2010, 0x0030): index.annotationDisplayFormatId = e; break;
        case Tag(0x2010, 0x0040): index.filmOrientation = e; break;
        case Tag(0x2010, 0x0050): index.filmSizeId = e; break;
        case Tag(0x2010, 0x0060): index.magnificationType = e; break;
        case Tag(0x2010, 0x0080): index.smoothingType = e; break;
        case Tag(0x2010, 0x0100): index.borderDensity = e; break;
        case Tag(0x2010, 0x0110): index.emptyImageDensity = e; break;
        case Tag(0x2010, 0x0120): index.minDensity = e; break;
        case Tag(0x2010, 0x0130): index.maxDensity = e; break;
        case Tag(0x2010, 0x0140): index.trim = e; break;
        case Tag(0x2010, 0x0150): index.configurationInformation = e; break;
        case Tag(0x2010, 0x015E): index.illumination = e; break;
        case Tag(0x2010, 0x0160): index.reflectedAmbientLight = e; break;
        case Tag(0x2020, 0x0050): index.requestedResolutionId = e; break;
        }
        offset += 8 + size_t(length);
    }
}

bool FilmBox::MissesAnImage() const {
    return std::any_of(imageBoxes.begin(), imageBoxes.end(), [](const ImageBox& b) { return b.refusedForMemory; });
}

bool FilmBox::HasImages() const {
    return std::any_of(imageBoxes.begin(), imageBoxes.end(), [](const ImageBox& b) { return !b.image.empty(); });
}

Answer CreateFilmBox(Association& a) {
    const std::string proposed(Unpadded(a.commandIndex.affectedSopInstanceUid.value()));
    if (!proposed.empty() && a.objects.Known(proposed)) return Answered(kStatusDuplicateInstance);
    IndexFilmBox(a.dataSet, a.filmBoxIndex);
    // A layout that cannot be laid out would print images nowhere.
    const auto layout = ParseDisplayFormat(a.filmBoxIndex.imageDisplayFormat.value());
    if (!layout) return Answered(kStatusInvalidAttributeValue);
    FilmSession& session = CurrentSession(a);
    FilmBox box;
    box.uid = proposed.empty() ? a.objects.NewUid() : proposed;
    box.layout = *layout;
    box.color = a.colorPrint != 0;
    box.imageBoxes.resize(size_t(layout->Cells()));
    // Image box UIDs below one of the association's own, so that no SCU UID can make them too long.
    const std::string imageBoxRoot = a.objects.NewUid();
    for (size_t i = 0; i < box.imageBoxes.size(); ++i) box.imageBoxes[i].uid = imageBoxRoot + "." + std::to_string(i + 1);
    box.serial = a.objects.serial;
    FilmBoxEcho echo;
    const Answer read = ReadFilmRequest(a, box, true, echo);
    if (read.status != kStatusSuccess && read.status != kStatusValueOutOfRange) return read;
    const uint32_t rows = uint16_t(layout->Rows()), columns = uint16_t(layout->Columns());
    session.filmBoxes.push_back(std::move(box));
    a.printing->events.Post(ObjectCreated, rows << 16 | columns);
    const FilmBox& created = session.filmBoxes.back();
    return {read.status, created.uid, BuildFilmBoxResponse(a, created, session.uid, echo)};
}

// What shapes the print may change; the layout may not (its image boxes are named).
Answer SetFilmBox(Association& a) {
    FilmBox* box = AddressedFilmBox(a);
    if (!box) return Answered(kStatusNoSuchInstance);
    IndexFilmBox(a.dataSet, a.filmBoxIndex);
    if (a.filmBoxIndex.imageDisplayFormat.present()) return Answered(kStatusInvalidAttributeValue);
    FilmBoxEcho echo;
    return ReadFilmRequest(a, *box, false, echo);
}

Answer PrintFilmBox(Association& a) {
    FilmBox* box = AddressedFilmBox(a);
    if (!box) return Answered(kStatusNoSuchInstance);
    if (!IsPrintAction(a)) return Answered(kStatusNoSuchAction);
    // A film printed once is not printed again: a later N-ACTION on it (or
    // on its film session) would only waste film.
    if (box->printed) return {};
    if (!box->HasImages() && !box->returnedPage.open()) return Answered(kStatusEmptyFilmBox);
    // A film whose image could not be kept is not printed as if it were whole.
    if (box->MissesAnImage()) return Answered(kStatusImageMemoryFull);
    if (const uint16_t status = PrintFilm(a, *box)) return Answered(status);
    return {};
}

Answer DeleteFilmBox(Association& a) {
    const std::string uid = AddressedInstance(a);
    if (!a.objects.FindFilmBox(uid)) return Answered(kStatusNoSuchInstance);
    auto& boxes = a.objects.session->filmBoxes;
    boxes.erase(std::find_if(boxes.begin(), boxes.end(), [&](const FilmBox& b) { return b.uid == uid; }));
    ReleasePixels(a);
    a.printing->events.Post(ObjectDeleted, 0);
    return {};
}

}  // namespace pvx
