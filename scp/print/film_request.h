// What the modality asked of its film (film session and film box), and
// whether the called AE title prints the film so ("as requested") or with
// the printer's defaults (the default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "film_sizes.h"

namespace pvx {

struct FilmRequest {
    int copies = 1;
    bool landscape = false;
    size_t filmSize = vx::kFilmSizeCount;  // the film size table's position; none by default
    bool smooth = true;                    // BILINEAR, CUBIC and no Magnification Type; REPLICATE and NONE are sharp
    uint8_t borderGray = 0;                // separators: BLACK, as the printer defaults print them
    uint8_t emptyGray = 0;                 // cells without an image
};

// Whether associations called with this AE title print films as requested.
bool FollowsRequest(const std::string& aeTitle);
int MaxCopies();

// How a value the SCU sent was taken: as sent, replaced by the value used
// (answered with the warning 0x0116), or refused as meaningless (0x0106).
enum class Taken { AsSent, Replaced, Refused };

// Number of Copies (IS): a whole number from 1; above the bound it is the
// bound (Replaced); 0, a negative number or no number is Refused.
Taken ParseCopies(std::span<const uint8_t> value, int& copies);
// Border or Empty Image Density: BLACK 0, WHITE 255, a density D in
// hundredths of optical density the gray that lets 10^(-D/100) of the
// light through, 255 x 10^(-D/100) rounded. A negative density is Refused;
// any other text (a defined term of another printer) is Replaced by BLACK.
Taken ParseDensity(std::span<const uint8_t> value, uint8_t& gray);
// Film Orientation (enumerated): PORTRAIT or LANDSCAPE, else Refused.
Taken ParseOrientation(std::span<const uint8_t> value, bool& landscape);
// Film Size ID: one of the table's, else Replaced by the printer's default paper.
Taken ParseFilmSize(std::span<const uint8_t> value, size_t& filmSize);
// Magnification Type: REPLICATE and NONE sharp, BILINEAR and CUBIC smooth;
// another is Replaced by the default, `smoothByDefault`.
Taken ParseMagnification(std::span<const uint8_t> value, bool smoothByDefault, bool& smooth);
// Requested Image Size (DS): a width in mm above 0; no value is none (0);
// anything else is Refused.
Taken ParseImageSize(std::span<const uint8_t> value, double& mm);
// Trim (enumerated): YES or NO, else Refused.
Taken ParseTrim(std::span<const uint8_t> value);

// The value of FilmPrinted for a film printed as requested: copies in bits
// 0-7, landscape in bit 8, the film size table's position + 1 of the media
// used in bits 16-23 (0: the printer's default media).
uint32_t PrintedAsRequested(int copies, bool landscape, std::optional<size_t> media);

}  // namespace pvx
