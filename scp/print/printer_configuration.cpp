// Printer Configuration Retrieval: N-GET of what the association's printer
// really offers (PS3.4 H.4.11): the SOP classes served, the memory bound,
// the bit depths, its media as DICOM film sizes, its resolution.
#include <cstdio>
#include <iterator>
#include <string>

#include "association_service.h"
#include "film_sizes.h"
#include "image_memory.h"
#include "message_reader.h"
#include "message_writer.h"
#include "print_attributes.h"
#include "print_objects.h"
#include "printer.h"

namespace pvx {
namespace {

using namespace printer_configuration_tags;

// The well-known instance (PS3.4 H.4.11.1).
constexpr std::string_view kConfigurationInstance = "1.2.840.10008.5.1.1.17.376";

// Images are taken up to 16 bits a sample and printed at 8.
constexpr uint16_t kMemoryBitDepth = 16, kPrintingBitDepth = 8;

// The film sizes printed on paper the printer has: those on its default
// media (installed), or on another it has (available); one item each.
void PutMedia(vx::ByteWriter& out, const vx::PrinterDevice& printer, bool installed) {
    const std::string defaultMedia = vx::DescribePrinter(printer).media;
    PutSequenceStart(out, installed ? mediaInstalledSequence : otherMediaAvailableSequence);
    int number = 0;
    for (const vx::FilmSize& size : vx::kFilmSizes) {
        if ((size.media == defaultMedia) != installed || !vx::HasMedia(printer, size.media)) continue;
        PutItemStart(out);
        if (installed) PutPaddedText(out, itemNumber, std::to_string(++number));
        PutPaddedText(out, film_session_tags::mediumType, "PAPER");
        PutPaddedText(out, film_box_tags::filmSizeId, size.filmSizeId);
        PutItemEnd(out);
    }
    PutSequenceEnd(out);
}

}  // namespace

Answer GetPrinterConfiguration(Request& r, PrintSession&) {
    if (AddressedInstance(r) != kConfigurationInstance) return Answered(kStatusNoSuchInstance);
    constexpr uint32_t kAttributes[] = {printerConfigurationSequence};
    bool wanted[std::size(kAttributes)];
    const bool allKnown = AskedAttributes(r.command(), kAttributes, wanted);
    vx::ByteWriter out(r.response());
    BeginPdu(out, r.command().contextId, kLastDataSetFragment);
    if (wanted[0]) {
        const std::string& name = r.association().accepted().printerName;
        const vx::PrinterPtr printer(vx::OpenPrinter(name));
        std::string classes;
        for (const AbstractSyntax& s : RegisteredService().syntaxes) classes += (classes.empty() ? "" : "\\") + std::string(s.uid);

        PutSequenceStart(out, printerConfigurationSequence);
        PutItemStart(out);
        PutUid(out, sopClassesSupported, classes);
        PutPaddedText(out, maximumMemoryAllocation, std::to_string(ImageMemoryLimit() / 1024));  // in KB
        PutU16(out, memoryBitDepth, kMemoryBitDepth);
        PutU16(out, printingBitDepth, kPrintingBitDepth);
        if (printer) {
            PutMedia(out, *printer, true);
            PutMedia(out, *printer, false);
        }
        PutPaddedText(out, defaultMagnificationType, "REPLICATE");
        PutPaddedText(out, otherMagnificationTypesAvailable, "BILINEAR\\CUBIC\\NONE");
        std::string description = "printer " + name;
        if (printer) {
            const vx::PrinterDefaults defaults = vx::DescribePrinter(*printer);
            char area[96];
            std::snprintf(area, sizeof area, ", %d dpi, printable area %.1f x %.1f mm", defaults.dpi, defaults.widthMm,
                          defaults.heightMm);
            description += area;
            if (!defaults.media.empty()) description += " on " + defaults.media;
        } else {
            description += " (not found)";
        }
        PutPaddedText(out, configurationInformationDescription, description);
        if (const int dpi = printer ? vx::PrintableArea(*printer).dpi : 0; dpi > 0) {
            char spacing[48];
            const double mm = 25.4 / dpi;
            std::snprintf(spacing, sizeof spacing, "%.6f\\%.6f", mm, mm);
            PutPaddedText(out, film_box_tags::printerPixelSpacing, spacing);
        }
        PutItemEnd(out);
        PutSequenceEnd(out);
    }
    return {allKnown ? kStatusSuccess : kStatusAttributeListError, {}, FinishPdu(out)};
}

}  // namespace pvx
