// Presentation LUT: N-CREATE and N-DELETE, and what a gray value prints at
// through a LUT (IDENTITY, LIN OD, or a table of the SCU's).
#include <algorithm>
#include <cmath>

#include "message_reader.h"
#include "dimse_elements.h"
#include "print_attributes.h"
#include "print_objects.h"

namespace pvx {
namespace {

constexpr uint32_t kItem = Tag(0xFFFE, 0xE000);
constexpr uint32_t kItemEnd = Tag(0xFFFE, 0xE00D);

// The content of the first item of a sequence value, its header stepped
// over (its delimitation item, where it has one, left at the end).
std::span<uint8_t> FirstItem(std::span<uint8_t> sequence) {
    const auto item = HeaderAt(sequence, 0);
    if (!item || item->tag != kItem) return {};
    return sequence.subspan(8, item->length == kUndefinedLength ? sequence.size() - 8
                                                                  : std::min<size_t>(item->length, sequence.size() - 8));
}

// The elements of the first item of a sequence value.
template <typename Visit>
void WalkFirstItem(std::span<uint8_t> sequence, Visit visit) {
    WalkElements(FirstItem(sequence), [&](uint32_t tag, const ElementRef& e) {
        if (tag != kItemEnd) visit(tag, e);
    });
}

std::string Text(std::span<const uint8_t> value) { return std::string(Unpadded(value)); }

// The JND index of a luminance in cd/m2 (PS3.14, the Grayscale Standard
// Display Function's inverse), for luminances from 0.05 to 4000.
double JndIndex(double luminance) {
    constexpr double k[] = {71.498068, 94.593053, 41.912053, 9.8247004, 0.28175407,
                            -1.1878455, -0.18014349, 0.14710899, -0.017046845};
    const double x = std::log10(std::clamp(luminance, 0.05, 4000.0));
    double sum = 0, power = 1;
    for (const double c : k) {
        sum += c * power;
        power *= x;
    }
    return sum;
}

// The LUT the N-CREATE's data set describes; a failure status when it describes none we can apply.
Answer ReadLut(Request& r, PrintSession& s, PresentationLut& lut) {
    const auto asked = IndexAttributes<PresentationLutIndex>(r.dataSet());
    const ElementRef& shape = asked.presentationLutShape;
    // The Presentation LUT Sequence's value.
    const std::span<uint8_t> sequence =
        asked.presentationLutSequence.present() ? asked.presentationLutSequence.bytes.subspan(8) : std::span<uint8_t>{};
    if (shape.present() == !sequence.empty()) {
        return Answered(shape.present() ? kStatusInvalidAttributeValue : kStatusMissingAttribute);
    }
    if (shape.present()) {
        const std::string name = Text(shape.value());
        if (name == "IDENTITY") return {};
        if (name != "LIN OD") return Answered(kStatusInvalidAttributeValue);  // INVERSE is for displays only
        lut.shape = PresentationLut::Shape::LinearOd;
        return {};
    }
    const auto item = IndexAttributes<LutItemIndex>(FirstItem(sequence));
    const ElementRef& data = item.lutData;
    const auto d = item.lutDescriptor.value();
    if (d.size() != 6) return Answered(kStatusInvalidAttributeValue);
    const uint32_t entries = uint32_t(d[0] | d[1] << 8) == 0 ? 65536 : uint32_t(d[0] | d[1] << 8);
    const int bits = d[4] | d[5] << 8;
    if (bits < 8 || bits > 16 || data.value().size() != 2 * size_t(entries)) return Answered(kStatusInvalidAttributeValue);
    lut.shape = PresentationLut::Shape::Table;
    lut.firstMapped = int16_t(d[2] | d[3] << 8);
    lut.bits = bits;
    const auto v = data.value();
    lut.table.resize(entries);
    for (size_t i = 0; i < entries; ++i) lut.table[i] = uint16_t(v[2 * i] | v[2 * i + 1] << 8);
    return {};
}

}  // namespace

const PresentationLut* PrintObjects::FindLut(std::string_view uid) const {
    for (const PresentationLut& lut : luts)
        if (lut.uid == uid) return &lut;
    return nullptr;
}

Answer CreatePresentationLut(Request& r, PrintSession& s) {
    const std::string proposed(Unpadded(r.command().affectedSopInstanceUid.value()));
    if (!proposed.empty() && (s.objects.Known(proposed) || s.objects.FindLut(proposed))) {
        return Answered(kStatusDuplicateInstance);
    }
    PresentationLut lut;
    const Answer refused = ReadLut(r, s, lut);
    if (refused.status != kStatusSuccess) return refused;
    lut.uid = proposed.empty() ? s.objects.NewUid() : proposed;
    s.objects.luts.push_back(std::move(lut));
    return {kStatusSuccess, s.objects.luts.back().uid, 0};
}

Answer DeletePresentationLut(Request& r, PrintSession& s) {
    const std::string uid = AddressedInstance(r);
    auto& luts = s.objects.luts;
    const auto it = std::find_if(luts.begin(), luts.end(), [&](const PresentationLut& l) { return l.uid == uid; });
    if (it == luts.end()) return Answered(kStatusNoSuchInstance);
    luts.erase(it);
    return {};
}

uint8_t ThroughLut(const PresentationLut& lut, int32_t value, uint8_t level, const Densities& d) {
    switch (lut.shape) {
    case PresentationLut::Shape::Identity:
        return level;
    case PresentationLut::Shape::LinearOd: {
        // Optical density linear in the value, from Min Density to Max
        // Density (higher values denser), given as the P-value of the
        // luminance that density shows on the light box (PS3.14), as an
        // SCU that renders LIN OD into its image does.
        const auto luminance = [&](double hundredths) {
            return d.reflectedAmbientLight + d.illumination * std::pow(10.0, -hundredths / 100.0);
        };
        const double density = d.minDensity + (d.maxDensity - d.minDensity) * (level / 255.0);
        const double darkest = JndIndex(luminance(d.maxDensity)), lightest = JndIndex(luminance(d.minDensity));
        if (lightest <= darkest) return level;
        return uint8_t(std::clamp(std::lround(255.0 * (JndIndex(luminance(density)) - darkest) / (lightest - darkest)), 0L, 255L));
    }
    case PresentationLut::Shape::Table: {
        const int64_t index = std::clamp<int64_t>(int64_t(value) - lut.firstMapped, 0, int64_t(lut.table.size()) - 1);
        const uint32_t top = (1u << lut.bits) - 1;
        return uint8_t((std::min<uint32_t>(lut.table[size_t(index)], top) * 255 + top / 2) / top);
    }
    }
    return level;
}

std::string ReferencedUid(std::span<const uint8_t> sequence) {
    std::vector<uint8_t> copy(sequence.begin(), sequence.end());  // WalkElements reads a writable span
    std::string uid;
    WalkFirstItem(std::span<uint8_t>(copy), [&](uint32_t tag, const ElementRef& e) {
        if (tag == Tag(0x0008, 0x1155) && uid.empty()) uid = Text(e.value());
    });
    return uid;
}

}  // namespace pvx
