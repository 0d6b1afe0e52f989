// Printer Configuration Retrieval: N-GET of what the association's printer
// really offers (PS3.4 H.4.11, PS3.3 C.13.9): an item for each print meta
// SOP class served, with the optional classes served with it, the bit
// depths, its papers as DICOM film sizes with their densities, the image
// display formats it lays out on its paper, and its resolution.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "association_service.h"
#include "film_sizes.h"
#include "message_reader.h"
#include "message_writer.h"
#include "print_attributes.h"
#include "print_objects.h"
#include "printer_offer.h"

namespace pvx {
namespace {

using namespace printer_configuration_tags;

// The well-known instance (PS3.4 H.4.11.1).
constexpr std::string_view kConfigurationInstance = "1.2.840.10008.5.1.1.17.376";

// Gray images are taken up to 16 bits a sample, colour ones at 8; both print at 8.
constexpr uint16_t kGrayMemoryBitDepth = 16, kColorMemoryBitDepth = 8, kPrintingBitDepth = 8;

// The layouts listed as supported; any STANDARD\C,R (and ROW\ or COL\) is
// taken, these are those modalities ask for most.
constexpr struct { int columns, rows; } kListedFormats[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 3}, {3, 4},
                                                           {4, 4}, {4, 5}, {5, 5}, {4, 6}, {5, 6}, {6, 6}};

// The film sizes printed on the paper the printer has: those on its default
// paper (installed), or on another it has (available); one item each, with
// the printer's range of densities.
void PutMedia(vx::ByteWriter& out, const PrinterOffer& offer, bool installed) {
    PutSequenceStart(out, installed ? mediaInstalledSequence : otherMediaAvailableSequence);
    int number = 0;
    for (size_t i = 0; i < vx::kFilmSizeCount; ++i) {
        const vx::FilmSize& size = vx::kFilmSizes[i];
        if (!offer.papers.test(i) || (size.media == offer.defaultMedia) != installed) continue;
        PutItemStart(out);
        if (installed) PutPaddedText(out, itemNumber, std::to_string(++number));
        PutPaddedText(out, film_session_tags::mediumType, "PAPER");
        PutPaddedText(out, film_box_tags::filmSizeId, size.filmSizeId);
        PutU16(out, film_box_tags::minDensity, uint16_t(offer.minDensity));
        PutU16(out, film_box_tags::maxDensity, uint16_t(offer.maxDensity));
        PutItemEnd(out);
    }
    PutSequenceEnd(out);
}

std::string PixelSpacing(int dpi) {
    char spacing[48];
    const double mm = 25.4 / dpi;
    std::snprintf(spacing, sizeof spacing, "%.6f\\%.6f", mm, mm);
    return spacing;
}

// The layouts on the printer's default paper, each orientation it prints
// (portrait only where the printer's defaults hold), with the largest
// image box of each in printer pixels.
void PutDisplayFormats(vx::ByteWriter& out, const PrinterOffer& offer, bool asRequested) {
    PutSequenceStart(out, supportedImageDisplayFormatsSequence);
    for (const bool landscape : {false, true}) {
        if (landscape && !asRequested) break;
        const int32_t width = landscape ? offer.area.height : offer.area.width;
        const int32_t height = landscape ? offer.area.width : offer.area.height;
        for (const auto& format : kListedFormats) {
            PutItemStart(out);
            PutU16(out, image_box_tags::rows, uint16_t(std::min(height / format.rows, 65535)));
            PutU16(out, image_box_tags::columns, uint16_t(std::min(width / format.columns, 65535)));
            PutPaddedText(out, film_box_tags::imageDisplayFormat,
                          "STANDARD\\" + std::to_string(format.columns) + "," + std::to_string(format.rows));
            PutPaddedText(out, film_box_tags::filmOrientation, landscape ? "LANDSCAPE" : "PORTRAIT");
            PutPaddedText(out, film_box_tags::filmSizeId, vx::kFilmSizes[*offer.defaultFilmSize].filmSizeId);
            PutPaddedText(out, printerResolutionId, "STANDARD");
            PutPaddedText(out, film_box_tags::printerPixelSpacing, PixelSpacing(offer.area.dpi));
            PutPaddedText(out, requestedImageSizeFlag, asRequested ? "YES" : "NO");
            PutItemEnd(out);
        }
    }
    PutSequenceEnd(out);
}

// One item of the sequence: a meta SOP class and what is served with it.
void PutMetaClassItem(vx::ByteWriter& out, const AbstractSyntax& meta, const PrinterOffer& offer, const std::string& name,
                      bool asRequested) {
    const bool color = meta.kind == ServiceKind::ColorPrint;
    // The optional classes of PS3.4 H.3 served here; the Printer class is
    // part of every meta SOP class, and a Presentation LUT of gray ones.
    std::string classes(meta.uid);
    for (const AbstractSyntax& s : RegisteredService().syntaxes) {
        const bool optional = s.kind == ServiceKind::AnnotationBox || s.kind == ServiceKind::PrintJob ||
                              s.kind == ServiceKind::PrinterConfiguration || (s.kind == ServiceKind::PresentationLut && !color);
        if (optional) classes += "\\" + std::string(s.uid);
    }
    PutItemStart(out);
    PutUid(out, sopClassesSupported, classes);
    // Memory Allocation (2000,0060) asks for nothing here: none is reserved.
    PutPaddedText(out, maximumMemoryAllocation, "0");
    PutU16(out, memoryBitDepth, color ? kColorMemoryBitDepth : kGrayMemoryBitDepth);
    PutU16(out, printingBitDepth, kPrintingBitDepth);
    if (offer.found) {
        PutMedia(out, offer, true);
        PutMedia(out, offer, false);
        if (offer.defaultFilmSize && offer.area.dpi > 0) PutDisplayFormats(out, offer, asRequested);
    }
    // Where the printer's defaults hold, smoothing (BILINEAR, CUBIC) is not followed.
    PutPaddedText(out, defaultMagnificationType, asRequested ? "BILINEAR" : "REPLICATE");
    PutPaddedText(out, otherMagnificationTypesAvailable, asRequested ? "REPLICATE\\CUBIC\\NONE" : "NONE");
    std::string description = "printer " + name;
    if (offer.found) {
        char area[96];
        std::snprintf(area, sizeof area, ", %d dpi, printable area %.1f x %.1f mm", offer.area.dpi, offer.widthMm, offer.heightMm);
        description += area;
        description += " on " + offer.defaultMedia;
    } else {
        description += " (not found)";
    }
    PutPaddedText(out, configurationInformationDescription, description);
    if (offer.area.dpi > 0) PutPaddedText(out, film_box_tags::printerPixelSpacing, PixelSpacing(offer.area.dpi));
    PutItemEnd(out);
}

}  // namespace

Answer GetPrinterConfiguration(Request& r, PrintSession& s) {
    if (AddressedInstance(r) != kConfigurationInstance) return Answered(kStatusNoSuchInstance);
    constexpr uint32_t kAttributes[] = {printerConfigurationSequence};
    bool wanted[std::size(kAttributes)];
    const bool allKnown = AskedAttributes(r.command(), kAttributes, wanted);
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    if (wanted[0]) {
        const std::string& name = r.association().accepted().printerName;
        const PrinterOffer& offer = OfferOf(s, name);
        PutSequenceStart(out, printerConfigurationSequence);
        for (const AbstractSyntax& syntax : RegisteredService().syntaxes)
            if (syntax.kind == ServiceKind::GrayscalePrint || syntax.kind == ServiceKind::ColorPrint)
                PutMetaClassItem(out, syntax, offer, name, s.filmAsRequested);
        PutSequenceEnd(out);
    }
    return {allKnown ? kStatusSuccess : kStatusAttributeListError, {}, FinishPdu(out)};
}

}  // namespace pvx
