#include "data_dictionary.h"

#include <algorithm>
#include <array>

namespace pvx {
namespace {

struct Entry {
    uint32_t tag;
    std::string_view vr;
};

// Sorted by tag. The film session, film box, image box, printer and print
// job attributes of PS3.3 C.13 and the references between them.
constexpr std::array kEntries = {
    Entry{0x00080005, "CS"},  // Specific Character Set
    Entry{0x00081150, "UI"},  // Referenced SOP Class UID
    Entry{0x00081155, "UI"},  // Referenced SOP Instance UID
    Entry{0x00280002, "US"},  // Samples per Pixel
    Entry{0x00280004, "CS"},  // Photometric Interpretation
    Entry{0x00280006, "US"},  // Planar Configuration
    Entry{0x00280010, "US"},  // Rows
    Entry{0x00280011, "US"},  // Columns
    Entry{0x00280034, "IS"},  // Pixel Aspect Ratio
    Entry{0x00280100, "US"},  // Bits Allocated
    Entry{0x00280101, "US"},  // Bits Stored
    Entry{0x00280102, "US"},  // High Bit
    Entry{0x00280103, "US"},  // Pixel Representation
    Entry{0x00282000, "OB"},  // ICC Profile
    Entry{0x20000010, "IS"},  // Number of Copies
    Entry{0x20000020, "CS"},  // Print Priority
    Entry{0x20000030, "CS"},  // Medium Type
    Entry{0x20000040, "CS"},  // Film Destination
    Entry{0x20000050, "LO"},  // Film Session Label
    Entry{0x20000060, "IS"},  // Memory Allocation
    Entry{0x20000510, "SQ"},  // Referenced Stored Print Sequence
    Entry{0x20100010, "ST"},  // Image Display Format
    Entry{0x20100030, "CS"},  // Annotation Display Format ID
    Entry{0x20100040, "CS"},  // Film Orientation
    Entry{0x20100050, "CS"},  // Film Size ID
    Entry{0x20100060, "CS"},  // Magnification Type
    Entry{0x20100080, "CS"},  // Smoothing Type
    Entry{0x20100100, "CS"},  // Border Density
    Entry{0x20100110, "CS"},  // Empty Image Density
    Entry{0x20100120, "US"},  // Min Density
    Entry{0x20100130, "US"},  // Max Density
    Entry{0x20100140, "CS"},  // Trim
    Entry{0x20100150, "ST"},  // Configuration Information
    Entry{0x2010015E, "US"},  // Illumination
    Entry{0x20100160, "US"},  // Reflected Ambient Light
    Entry{0x20100376, "DS"},  // Printer Pixel Spacing
    Entry{0x20100500, "SQ"},  // Referenced Film Session Sequence
    Entry{0x20100510, "SQ"},  // Referenced Image Box Sequence
    Entry{0x20100520, "SQ"},  // Referenced Basic Annotation Box Sequence
    Entry{0x20200010, "US"},  // Image Box Position
    Entry{0x20200020, "CS"},  // Polarity
    Entry{0x20200030, "DS"},  // Requested Image Size
    Entry{0x20200040, "CS"},  // Requested Decimate/Crop Behavior
    Entry{0x20200050, "CS"},  // Requested Resolution ID
    Entry{0x20200110, "SQ"},  // Basic Grayscale Image Sequence
    Entry{0x20200111, "SQ"},  // Basic Color Image Sequence
    Entry{0x20500010, "SQ"},  // Presentation LUT Sequence
    Entry{0x20500020, "CS"},  // Presentation LUT Shape
    Entry{0x20500500, "SQ"},  // Referenced Presentation LUT Sequence
    Entry{0x21000020, "CS"},  // Execution Status
    Entry{0x21000030, "CS"},  // Execution Status Info
    Entry{0x21000160, "SH"},  // Owner ID
    Entry{0x21100010, "CS"},  // Printer Status
    Entry{0x21100020, "CS"},  // Printer Status Info
    Entry{0x21100030, "LO"},  // Printer Name
    Entry{0x7FE00010, "OW"},  // Pixel Data
};

static_assert(std::is_sorted(kEntries.begin(), kEntries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; }));

}  // namespace

std::string_view VrOf(uint32_t tag) {
    if ((tag & 0xFFFF) == 0) return "UL";
    const auto found = std::lower_bound(kEntries.begin(), kEntries.end(), tag,
                                        [](const Entry& e, uint32_t t) { return e.tag < t; });
    return found != kEntries.end() && found->tag == tag ? found->vr : "UN";
}

bool HasLongLength(std::string_view vr) {
    for (const std::string_view v : {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"})
        if (vr == v) return true;
    return false;
}

}  // namespace pvx
