// The value representation of each data set attribute this service writes:
// what a data set needs to be written in Explicit VR. The attributes of
// the references and the images are here; a service adds its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pvx {

// The two-letter VR of a tag; "UL" for group lengths, "UN" for a tag we do not know.
std::string_view VrOf(uint32_t tag);

// The VRs of a service's own attributes, as it declares them; added once,
// as the library is loaded.
struct TagVr {
    uint32_t tag;
    std::string_view vr;
};
void AddToDictionary(std::span<const TagVr> entries);

// VRs whose Explicit VR header has a 32-bit length (PS3.5 7.1.2).
bool HasLongLength(std::string_view vr);

}  // namespace pvx
