// Basic Film Box: N-CREATE, N-SET, N-ACTION and N-DELETE.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "message_reader.h"
#include "dimse_elements.h"
#include "palisandervox.h"
#include "print_attributes.h"
#include "print_objects.h"
#include "printer_offer.h"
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


// What a film box response says of the values it was asked for: each value
// that will not be used as sent goes back as the one used (an empty value
// where that is none, or the printer's own paper it cannot name), and the
// defaults the N-CREATE took where nothing was sent.
struct FilmBoxEcho {
    std::map<uint32_t, std::string> used;          // text values, by tag
    std::optional<uint16_t> minDensity, maxDensity;  // a density brought into the printer's range
};

// The N-CREATE response echoes the request with the values used and the
// references the SCP makes; an N-SET's, where it warns, names the values
// it set, as used.
size_t BuildFilmBoxResponse(Request& r, PrintSession& s, const FilmBoxIndex& f, const FilmBox& box, const std::string& sessionUid,
                            const FilmBoxEcho& echo, bool created) {
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    const auto usedOr = [&](const ElementRef& asked, uint32_t tag) {
        if (const auto it = echo.used.find(tag); it != echo.used.end()) {
            PutPaddedText(out, tag, it->second);
        } else {
            CopyIfPresent(out, asked);
        }
    };
    const auto density = [&](const ElementRef& asked, uint32_t tag, const std::optional<uint16_t>& used) {
        if (used) {
            PutU16(out, tag, *used);
        } else {
            CopyIfPresent(out, asked);
        }
    };
    EchoAttributes(out, f, created, [&](const Attribute<FilmBoxIndex>& attribute) {
        const auto field = attribute.element;
        const uint32_t tag = attribute.tag;
        if (field == &FilmBoxIndex::minDensity) {
            density(f.minDensity, tag, echo.minDensity);
        } else if (field == &FilmBoxIndex::maxDensity) {
            if (f.maxDensity.present() || !created) {
                density(f.maxDensity, tag, echo.maxDensity);
            } else {
                PutU16(out, tag, uint16_t(box.densities.maxDensity));
            }
        } else if (attribute.vr != "SQ") {
            usedOr(f.*field, tag);
        } else if (!created) {
            CopySequence(out, f.*field);  // an N-SET sets only the Presentation LUT referenced
        } else if (field == &FilmBoxIndex::referencedFilmSessionSequence) {
            if (!f.referencedFilmSessionSequence.present()) return;
            PutSequenceStart(out, tag);
            PutReference(out, kFilmSessionClass, sessionUid);
            PutSequenceEnd(out);
        } else if (field == &FilmBoxIndex::referencedImageBoxSequence) {
            // The image boxes are the SCP's to name: their UIDs are the ones its N-SETs address.
            PutSequenceStart(out, tag);
            for (const ImageBox& imageBox : box.imageBoxes)
                PutReference(out, s.colorPrint ? kColorImageBoxClass : kGrayscaleImageBoxClass, imageBox.uid);
            PutSequenceEnd(out);
        } else if (field == &FilmBoxIndex::referencedBasicAnnotationBoxSequence) {
            if (box.annotations.empty()) return;
            PutSequenceStart(out, tag);
            for (const AnnotationBox& annotation : box.annotations) PutReference(out, kAnnotationBoxClass, annotation.uid);
            PutSequenceEnd(out);
        } else {
            CopySequence(out, f.*field);  // the Presentation LUT referenced
        }
    });
    return FinishPdu(out);
}

// The session and film box the request addresses, or null.
FilmBox* AddressedFilmBox(Request& r, PrintSession& s) { return s.objects.FindFilmBox(AddressedInstance(r)); }

// What the film box's attributes ask of the print, taken into the box only
// when all of them can be: an N-CREATE starts from the defaults, an N-SET
// changes what it carries and nothing else (PS3.4 H.4.2.2.2). A failure
// status for a value that cannot mean anything, a Presentation LUT that
// does not exist or one changed under images set. A value that will not be
// printed as sent is replaced by the one that will (the warning 0x0116):
// where the printer's defaults hold, they replace orientation, film size,
// magnification and densities of border and empty cells. A density outside
// the printer's range is brought to its nearest end (0xB605).
Answer ReadFilmRequest(Request& request, PrintSession& s, const FilmBoxIndex& f, FilmBox& box, bool creating, FilmBoxEcho& echo) {
    using namespace film_box_tags;
    FilmRequest r = creating ? FilmRequest{} : box.request;
    Densities d = creating ? Densities{} : box.densities;
    std::string lutUid = box.lutUid;
    const bool defaults = !s.filmAsRequested;
    bool replaced = false;
    const auto replace = [&](uint32_t tag, std::string used) {
        echo.used[tag] = std::move(used);
        replaced = true;
    };
    if (f.referencedPresentationLutSequence.present()) {
        const std::string lut = ReferencedUid(f.referencedPresentationLutSequence.value());
        if (!s.objects.FindLut(lut) || (box.HasImages() && lut != box.lutUid)) return Answered(kStatusInvalidAttributeValue);
        lutUid = lut;
    }
    if (f.filmOrientation.present()) {
        if (ParseOrientation(f.filmOrientation.value(), r.landscape) == Taken::Refused) return Answered(kStatusInvalidAttributeValue);
        if (defaults && r.landscape) r.landscape = false, replace(filmOrientation, "PORTRAIT");
    } else if (creating) {
        echo.used[filmOrientation] = "PORTRAIT";  // named, not a warning
    }
    if (f.filmSizeId.present()) {
        const PrinterOffer& offer = OfferOf(s, request.association().accepted().printerName);
        ParseFilmSize(f.filmSizeId.value(), r.filmSize);
        if (!offer.PrintsOnItsPaper(r.filmSize, !defaults)) {
            r.filmSize = vx::kFilmSizeCount;
            replace(filmSizeId, offer.defaultFilmSize ? vx::kFilmSizes[*offer.defaultFilmSize].filmSizeId : "");
        }
    }
    // Smooth by default where the mode follows the request; sharp where the printer's defaults hold.
    const char* defaultMagnification = defaults ? "REPLICATE" : "BILINEAR";
    if (f.magnificationType.present()) {
        if (ParseMagnification(f.magnificationType.value(), !defaults, r.smooth) == Taken::Replaced || (defaults && r.smooth)) {
            r.smooth = !defaults;
            replace(magnificationType, defaultMagnification);
        }
    } else if (creating) {
        r.smooth = !defaults;
        echo.used[magnificationType] = defaultMagnification;  // named, not a warning
    }
    // Smoothing Type names a printer's own smoothing, which no page here has.
    if (f.smoothingType.present() && !Unpadded(f.smoothingType.value()).empty()) replace(smoothingType, "");
    for (const auto& [element, gray, tag] : {std::tuple{&f.borderDensity, &r.borderGray, borderDensity},
                                             std::tuple{&f.emptyImageDensity, &r.emptyGray, emptyImageDensity}}) {
        if (!element->present()) continue;
        const Taken t = ParseDensity(element->value(), *gray);
        if (t == Taken::Refused) return Answered(kStatusInvalidAttributeValue);
        // The printer's defaults print separators and empty cells black.
        if (t == Taken::Replaced || (defaults && *gray != 0)) *gray = 0, replace(tag, "BLACK");
    }
    // No trim box is printed around the images.
    if (f.trim.present()) {
        if (ParseTrim(f.trim.value()) == Taken::Refused) return Answered(kStatusInvalidAttributeValue);
        if (Unpadded(f.trim.value()) == "YES") replace(trim, "NO");
    }
    if (f.minDensity.present()) d.minDensity = f.minDensity.u16();
    if (f.maxDensity.present()) d.maxDensity = f.maxDensity.u16();
    if (d.minDensity > d.maxDensity) return Answered(kStatusInvalidAttributeValue);
    bool outOfRange = false;
    if (f.minDensity.present() || f.maxDensity.present()) {
        const PrinterOffer& offer = OfferOf(s, request.association().accepted().printerName);
        for (const auto& [element, value, used] : {std::tuple{&f.minDensity, &d.minDensity, &echo.minDensity},
                                                   std::tuple{&f.maxDensity, &d.maxDensity, &echo.maxDensity}}) {
            const int inRange = std::clamp(*value, offer.minDensity, offer.maxDensity);
            if (inRange == *value) continue;
            *value = inRange;
            outOfRange = true;
            if (element->present()) *used = uint16_t(inRange);
        }
    }
    if (f.illumination.present()) d.illumination = f.illumination.u16();
    if (f.reflectedAmbientLight.present()) d.reflectedAmbientLight = f.reflectedAmbientLight.u16();
    box.request = r;
    box.densities = d;
    box.lutUid = lutUid;
    return Answered(outOfRange ? kStatusDensityOutOfRange : replaced ? kStatusValueOutOfRange : kStatusSuccess);
}

// Whether a film box answer is a warning that names the values used.
bool Warns(uint16_t status) { return status == kStatusValueOutOfRange || status == kStatusDensityOutOfRange; }

}  // namespace

bool FilmBox::MissesAnImage() const {
    return std::any_of(imageBoxes.begin(), imageBoxes.end(), [](const ImageBox& b) { return b.refusedForMemory; });
}

bool FilmBox::HasImages() const {
    return std::any_of(imageBoxes.begin(), imageBoxes.end(), [](const ImageBox& b) { return !b.image.empty(); });
}

Answer CreateFilmBox(Request& r, PrintSession& s) {
    const std::string proposed(Unpadded(r.command().affectedSopInstanceUid.value()));
    if (!proposed.empty() && s.objects.Known(proposed)) return Answered(kStatusDuplicateInstance);
    const auto f = IndexAttributes<FilmBoxIndex>(r.dataSet());
    // A layout that cannot be laid out would print images nowhere.
    const auto layout = ParseDisplayFormat(f.imageDisplayFormat.value());
    if (!layout) return Answered(kStatusInvalidAttributeValue);
    // The texts it takes, by the format its AE title lays out for that ID.
    int annotations = 0;
    if (f.annotationDisplayFormatId.present() && !Unpadded(f.annotationDisplayFormatId.value()).empty()) {
        const auto positions = AnnotationPositions(r.association().accepted().aeTitle, Unpadded(f.annotationDisplayFormatId.value()));
        if (!positions) return Answered(kStatusInvalidAttributeValue);
        annotations = *positions;
    }
    // Its film session: the one it names must be this association's, as
    // must the one it belongs to without naming it (PS3.4 H.4.1.2.1.2). A
    // film box of an SCU that never created a film session gets one made
    // for it (DCMTK's print SCP refuses it; printing it costs nothing).
    const std::string named =
        f.referencedFilmSessionSequence.present() ? ReferencedUid(f.referencedFilmSessionSequence.value()) : std::string();
    if (!named.empty() ? !s.objects.session || s.objects.session->uid != named : !s.objects.session && s.objects.sessionCreated)
        return Answered(kStatusInvalidObjectInstance);
    FilmSession& session = CurrentSession(s);
    FilmBox box;
    box.uid = proposed.empty() ? s.objects.NewUid() : proposed;
    box.layout = *layout;
    box.color = s.colorPrint != 0;
    box.imageBoxes.resize(size_t(layout->Cells()));
    // Image box UIDs below one of the association's own, so that no SCU UID can make them too long.
    const std::string imageBoxRoot = s.objects.NewUid();
    for (size_t i = 0; i < box.imageBoxes.size(); ++i) box.imageBoxes[i].uid = imageBoxRoot + "." + std::to_string(i + 1);
    if (annotations > 0) {
        const std::string annotationRoot = s.objects.NewUid();
        box.annotations.resize(size_t(annotations));
        for (size_t i = 0; i < box.annotations.size(); ++i) box.annotations[i].uid = annotationRoot + "." + std::to_string(i + 1);
    }
    box.serial = s.objects.serial;
    FilmBoxEcho echo;
    const Answer read = ReadFilmRequest(r, s, f, box, true, echo);
    if (read.status != kStatusSuccess && !Warns(read.status)) return read;
    const uint32_t rows = uint16_t(layout->Rows()), columns = uint16_t(layout->Columns());
    session.filmBoxes.push_back(std::move(box));
    s.printing->events.Post(ObjectCreated, rows << 16 | columns);
    const FilmBox& created = session.filmBoxes.back();
    return {read.status, created.uid, BuildFilmBoxResponse(r, s, f, created, session.uid, echo, true)};
}

// What shapes the print may change; the layout may not (its image boxes are named).
Answer SetFilmBox(Request& r, PrintSession& s) {
    FilmBox* box = AddressedFilmBox(r, s);
    if (!box) return Answered(kStatusNoSuchInstance);
    const auto f = IndexAttributes<FilmBoxIndex>(r.dataSet());
    if (f.imageDisplayFormat.present()) return Answered(kStatusInvalidAttributeValue);
    FilmBoxEcho echo;
    const Answer read = ReadFilmRequest(r, s, f, *box, false, echo);
    if (!Warns(read.status)) return read;
    return {read.status, {}, BuildFilmBoxResponse(r, s, f, *box, {}, echo, false)};
}

Answer PrintFilmBox(Request& r, PrintSession& s) {
    FilmBox* box = AddressedFilmBox(r, s);
    if (!box) return Answered(kStatusNoSuchInstance);
    if (!IsPrintAction(r)) return Answered(kStatusNoSuchAction);
    // A film whose image could not be kept is not printed as if it were
    // whole, nor as if it had none.
    if (!box->printed && box->MissesAnImage()) return Answered(kStatusImageMemoryFull);
    // A film printed already is printed again, as a new job of its own.
    if (!box->printed && !box->HasImages() && !box->returnedPage.open()) return Answered(kStatusEmptyFilmBox);
    const uint16_t status = PrintFilm(r, s, *box);
    if (status != kStatusSuccess && status != kStatusImageDemagnified) return Answered(status);
    return {status, {}, BuildPrintJobReferences(r, s.newJobs)};
}

Answer DeleteFilmBox(Request& r, PrintSession& s) {
    const std::string uid = AddressedInstance(r);
    if (!s.objects.FindFilmBox(uid)) return Answered(kStatusNoSuchInstance);
    auto& boxes = s.objects.session->filmBoxes;
    boxes.erase(std::find_if(boxes.begin(), boxes.end(), [&](const FilmBox& b) { return b.uid == uid; }));
    s.pixels.Release();
    s.printing->events.Post(ObjectDeleted, 0);
    return {};
}

}  // namespace pvx
