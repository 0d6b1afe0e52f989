// What the modality asked of its film (film session and film box), and
// whether the called AE title prints the film so ("as requested") or with
// the printer's defaults, the Parts' behaviour and the default.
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
    uint8_t borderGray = 0;                // separators: BLACK, as the Parts print them
    uint8_t emptyGray = 0;                 // cells without an image
};

// Whether associations called with this AE title print films as requested.
bool FollowsRequest(const std::string& aeTitle);
int MaxCopies();

// Number of Copies (IS): a positive number up to the bound, else 1.
int ParseCopies(std::span<const uint8_t> value);
// Border or Empty Image Density: BLACK 0, WHITE 255, a density D in
// hundredths of optical density the gray that lets 10^(-D/100) of the
// light through, 255 x 10^(-D/100) rounded; anything else BLACK.
uint8_t ParseDensity(std::span<const uint8_t> value);
// The film box's attributes that shape the print.
void ParseFilmBoxRequest(FilmRequest& request, std::span<const uint8_t> orientation, std::span<const uint8_t> filmSize,
                         std::span<const uint8_t> magnification, std::span<const uint8_t> border,
                         std::span<const uint8_t> empty);

// The value of FilmPrinted for a film printed as requested: copies in bits
// 0-7, landscape in bit 8, the film size table's position + 1 of the media
// used in bits 16-23 (0: the printer's default media).
uint32_t PrintedAsRequested(int copies, bool landscape, std::optional<size_t> media);

}  // namespace pvx
