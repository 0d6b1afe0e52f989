#include "data_dictionary.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pvx {
namespace {

struct Entry {
    uint32_t tag;
    std::string_view vr;
};

// Sorted by tag: the references between the print objects, the image
// pixel attributes no print class reads, and the print job attributes.
constexpr std::array kEntries = {
    Entry{0x00081150, "UI"},  // Referenced SOP Class UID
    Entry{0x00081155, "UI"},  // Referenced SOP Instance UID
    Entry{0x00280034, "IS"},  // Pixel Aspect Ratio
    Entry{0x20200040, "CS"},  // Requested Decimate/Crop Behavior
    Entry{0x20200110, "SQ"},  // Basic Grayscale Image Sequence
    Entry{0x20200111, "SQ"},  // Basic Color Image Sequence
    Entry{0x21000020, "CS"},  // Execution Status
    Entry{0x21000030, "CS"},  // Execution Status Info
    Entry{0x7FE00010, "OW"},  // Pixel Data
};

static_assert(std::is_sorted(kEntries.begin(), kEntries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; }));

std::vector<TagVr>& Added() {
    static std::vector<TagVr> added;
    return added;
}

}  // namespace

void AddToDictionary(std::span<const TagVr> entries) { Added().insert(Added().end(), entries.begin(), entries.end()); }

std::string_view VrOf(uint32_t tag) {
    if ((tag & 0xFFFF) == 0) return "UL";
    const auto found = std::lower_bound(kEntries.begin(), kEntries.end(), tag,
                                        [](const Entry& e, uint32_t t) { return e.tag < t; });
    if (found != kEntries.end() && found->tag == tag) return found->vr;
    for (const TagVr& e : Added())
        if (e.tag == tag) return e.vr;
    return "UN";
}

bool HasLongLength(std::string_view vr) {
    for (const std::string_view v : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"})
        if (vr == v) return true;
    return false;
}

}  // namespace pvx
