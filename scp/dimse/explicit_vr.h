// Data sets of a presentation context that speaks Explicit VR Little
// Endian: read into Implicit VR as they arrive, and written from it, so
// that the print service reads and writes one encoding only.
//
// Sequences and items of defined length become undefined length with their
// delimiters on the way in (an Explicit header of a long VR is 4 bytes
// longer than its Implicit one, so a defined length would no longer hold);
// on the way out a defined length is counted again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pvx {

// Where the reading of one Explicit VR data set stands between fragments.
struct ExplicitReading {
    struct Open {
        uint64_t end;  // source offset where it ends; kOpenEnded for undefined length
        bool item;
    };
    static constexpr uint64_t kOpenEnded = UINT64_MAX;
    std::vector<uint8_t> header;  // header bytes of an element not yet whole
    uint64_t offset = 0;          // source bytes read so far
    uint64_t valueLeft = 0;       // value bytes of the current element still to copy
    bool raw = false;             // encapsulated pixel data: the rest is passed on as it is
    std::vector<Open> open;       // sequences and items being read, innermost last
};

// Appends the Implicit VR form of the next bytes of a data set to `out`.
void ExplicitToImplicit(ExplicitReading& reading, std::span<const uint8_t> bytes, std::vector<uint8_t>& out);

// A whole Implicit VR data set written in Explicit VR, each VR from the data dictionary.
std::vector<uint8_t> ImplicitToExplicit(std::span<const uint8_t> dataSet);

}  // namespace pvx
