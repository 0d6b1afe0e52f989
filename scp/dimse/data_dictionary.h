// The value representation of each data set attribute this service writes,
// declared once: what a data set needs to be written in Explicit VR.
#pragma once

#include <cstdint>
#include <string_view>

namespace pvx {

// The two-letter VR of a tag; "UL" for group lengths, "UN" for a tag we do not know.
std::string_view VrOf(uint32_t tag);

// VRs whose Explicit VR header has a 32-bit length (PS3.5 7.1.2).
bool HasLongLength(std::string_view vr);

}  // namespace pvx
