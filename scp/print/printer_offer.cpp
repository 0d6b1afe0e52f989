#include "printer_offer.h"

#include "print_association.h"
#include "printer.h"

namespace pvx {
namespace {

// A printer that names no default media prints on A4 (a raw queue).
constexpr const char* kFallbackMedia = "iso_a4_210x297mm";

}  // namespace

bool PrinterOffer::PrintsOnItsPaper(size_t filmSize, bool asRequested) const {
    if (filmSize >= vx::kFilmSizeCount) return false;
    return asRequested ? papers.test(filmSize) : defaultMedia == vx::kFilmSizes[filmSize].media;
}

PrinterOffer ReadOffer(const std::string& printerName) {
    PrinterOffer offer;
    const vx::PrinterPtr printer(vx::OpenPrinter(printerName));
    if (!printer) return offer;
    offer.found = true;
    const vx::PrinterDefaults described = vx::DescribePrinter(*printer);
    offer.defaultMedia = described.media;
    offer.area = vx::PrintableArea(*printer);
    offer.widthMm = described.widthMm, offer.heightMm = described.heightMm;
    if (offer.defaultMedia.empty()) offer.defaultMedia = kFallbackMedia;
    for (size_t i = 0; i < vx::kFilmSizeCount; ++i) {
        const vx::FilmSize& size = vx::kFilmSizes[i];
        if (size.media != offer.defaultMedia && !vx::HasMedia(*printer, size.media)) continue;
        offer.papers.set(i);
        // The last film size of the table on a paper is the paper's own (8_5INX11IN, A4, A3, 11INX17IN).
        if (size.media == offer.defaultMedia) offer.defaultFilmSize = i;
    }
    return offer;
}

const PrinterOffer& OfferOf(PrintSession& s, const std::string& printerName) {
    if (!s.printerOffer) s.printerOffer = std::make_shared<const PrinterOffer>(ReadOffer(printerName));
    return *s.printerOffer;
}

}  // namespace pvx
