// What the association's printer offers a film: the papers it has, as
// DICOM film sizes, and the densities it prints. Read once per association,
// when its first film box asks, so that an answer can say what will be used.
#pragma once

#include <bitset>
#include <optional>
#include <string>

#include "film_sizes.h"
#include "printer.h"

namespace pvx {

struct PrintSession;

struct PrinterOffer {
    bool found = false;                    // the printer is there
    std::string defaultMedia;              // its PWG keyword; A4 where the printer names none (a raw queue)
    std::optional<size_t> defaultFilmSize;  // the film size that names its default paper
    std::bitset<vx::kFilmSizeCount> papers;  // film sizes whose paper it has
    vx::DeviceArea area;                   // the printable area of its default paper, portrait
    double widthMm = 0, heightMm = 0;      // the same in mm
    // Its range of densities, in hundredths of OD (PS3.3 C.13.3), where no
    // measured curve says otherwise: a film box asking for a density
    // outside it prints at the nearest end.
    int minDensity = 0, maxDensity = 400;

    // Whether a film of that size prints on its own paper: the default
    // paper where the printer's defaults hold, any it has where the film
    // is printed as requested.
    bool PrintsOnItsPaper(size_t filmSize, bool asRequested) const;
};

// The offer of the association's printer, read on first use.
const PrinterOffer& OfferOf(PrintSession& s, const std::string& printerName);
// The offer of a printer by name, read now.
PrinterOffer ReadOffer(const std::string& printerName);

}  // namespace pvx
