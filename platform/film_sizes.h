// DICOM Film Size IDs (PS3.3 C.13.8) and the paper that holds each: the
// media a job asks the printer for when a film is printed as requested.
// Film sizes without a paper of their own take the smallest common paper
// they fit on: US film sizes US paper, metric ones ISO paper.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx {

struct FilmSize {
    const char* filmSizeId;  // as the modality sends it, without padding
    const char* media;       // the PWG media keyword (CUPS, IPP)
    const char* label;       // for the event log
    int width, length;       // the paper in hundredths of a millimetre
};

inline constexpr FilmSize kFilmSizes[] = {
    {"8INX10IN", "na_letter_8.5x11in", "Letter", 21590, 27940},
    {"8_5INX11IN", "na_letter_8.5x11in", "Letter", 21590, 27940},
    {"10INX12IN", "na_ledger_11x17in", "11x17", 27940, 43180},
    {"10INX14IN", "na_ledger_11x17in", "11x17", 27940, 43180},
    {"11INX14IN", "na_ledger_11x17in", "11x17", 27940, 43180},
    {"11INX17IN", "na_ledger_11x17in", "11x17", 27940, 43180},
    {"14INX14IN", "iso_a2_420x594mm", "A2", 42000, 59400},
    {"14INX17IN", "iso_a2_420x594mm", "A2", 42000, 59400},
    {"24CMX24CM", "iso_a3_297x420mm", "A3", 29700, 42000},
    {"24CMX30CM", "iso_a3_297x420mm", "A3", 29700, 42000},
    {"A4", "iso_a4_210x297mm", "A4", 21000, 29700},
    {"A3", "iso_a3_297x420mm", "A3", 29700, 42000},
};
inline constexpr size_t kFilmSizeCount = sizeof kFilmSizes / sizeof kFilmSizes[0];

// The table's position of a Film Size ID (trailing blanks ignored), or kFilmSizeCount.
inline size_t FindFilmSize(std::string_view id) {
    while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.remove_suffix(1);
    for (size_t i = 0; i < kFilmSizeCount; ++i)
        if (id == kFilmSizes[i].filmSizeId) return i;
    return kFilmSizeCount;
}

}  // namespace vx
