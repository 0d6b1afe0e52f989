// Elements of Implicit VR Little Endian command and data sets, and the PDV
// items of P-DATA-TF PDUs, read in place and never past the received bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pvx {

// An element as it lies in a received buffer: its 8-byte header (tag and
// value length, little-endian) and its value; empty when not met.
struct ElementRef {
    std::span<uint8_t> bytes;

    bool present() const { return !bytes.empty(); }
    uint32_t length() const {
        return uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    }
    std::span<const uint8_t> value() const { return present() ? bytes.subspan(8) : std::span<const uint8_t>{}; }
    // The first two value bytes as a little-endian number; `absent` when there are fewer.
    uint16_t u16(uint16_t absent = 0) const {
        const auto v = value();
        return v.size() >= 2 ? uint16_t(v[0] | v[1] << 8) : absent;
    }
};

// The elements of a command set that the service reads, and its context.
struct CommandIndex {
    uint8_t contextId = 0;
    ElementRef affectedSopClassUid;    // (0000,0002)
    ElementRef requestedSopClassUid;   // (0000,0003)
    ElementRef commandField;           // (0000,0100)
    ElementRef messageId;              // (0000,0110)
    ElementRef respondedTo;            // (0000,0120) of a response
    ElementRef commandDataSetType;     // (0000,0800)
    ElementRef status;                 // (0000,0900) of a response
    ElementRef affectedSopInstanceUid; // (0000,1000)
    ElementRef requestedSopInstanceUid;// (0000,1001)
    ElementRef eventTypeId;            // (0000,1002)
    ElementRef attributeIdentifierList;// (0000,1005)
    ElementRef actionTypeId;           // (0000,1008)
};

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint16_t kNoDataSet = 0x0101;
constexpr uint16_t kDataSetFollows = 0x0201;

enum CommandField : uint16_t {
    CEchoRq = 0x0030,
    NEventReportRq = 0x0100,
    NGetRq = 0x0110,
    NSetRq = 0x0120,
    NActionRq = 0x0130,
    NCreateRq = 0x0140,
    NDeleteRq = 0x0150,
};
// Set in the command field of a response.
constexpr uint16_t kResponseBit = 0x8000;

constexpr uint32_t Tag(uint16_t group, uint16_t element) { return uint32_t(group) << 16 | element; }

struct ElementHeader {
    uint32_t tag;
    uint32_t length;
};

// The header of the element at `offset`, when 8 bytes remain there.
std::optional<ElementHeader> HeaderAt(std::span<const uint8_t> data, size_t offset);

// Walks the elements of `data` in order, stepping over each whole; stops
// when fewer than 8 bytes remain or a value runs past the end. The visitor
// may change the element's length field before the step is taken.
template <typename Visit>
void WalkElements(std::span<uint8_t> data, Visit visit) {
    size_t offset = 0;
    while (auto header = HeaderAt(data, offset)) {
        if (header->length > data.size() - offset - 8) return;
        ElementRef element{data.subspan(offset, 8 + size_t(header->length))};
        visit(header->tag, element);
        const uint32_t length = HeaderAt(data, offset)->length;  // as the visitor left it
        if (length > data.size() - offset - 8) return;
        offset += 8 + size_t(length);
    }
}

// A padded text field (a UID, an AE title) without its trailing NUL or blank padding.
std::string_view Unpadded(std::span<const uint8_t> value);

inline constexpr std::string_view kFilmSessionClass = "1.2.840.10008.5.1.1.1";
inline constexpr std::string_view kFilmBoxClass = "1.2.840.10008.5.1.1.2";
inline constexpr std::string_view kGrayscaleImageBoxClass = "1.2.840.10008.5.1.1.4";
inline constexpr std::string_view kColorImageBoxClass = "1.2.840.10008.5.1.1.4.1";
inline constexpr std::string_view kPrinterClass = "1.2.840.10008.5.1.1.16";
inline constexpr std::string_view kPresentationLutClass = "1.2.840.10008.5.1.1.23";
inline constexpr std::string_view kAnnotationBoxClass = "1.2.840.10008.5.1.1.15";
inline constexpr std::string_view kPrintJobClass = "1.2.840.10008.5.1.1.14";
inline constexpr std::string_view kPrinterConfigurationClass = "1.2.840.10008.5.1.1.16.376";

// The element holds that UID, whole (its padding aside).
inline bool IsClass(const ElementRef& element, std::string_view uid) {
    return element.present() && Unpadded(element.value()) == uid;
}

// One presentation data value of a P-DATA-TF body.
struct Pdv {
    uint8_t contextId;
    uint8_t control;  // bit 0: command; bit 1: last fragment
    std::span<uint8_t> fragment;
    bool command() const { return control & 0x01; }
    bool last() const { return control & 0x02; }
};

// The PDV items of a body, in order; `wellFormed` is false when an item
// is shorter than its header or runs past the end of the body.
std::vector<Pdv> PdvItems(std::span<uint8_t> body, bool& wellFormed);

}  // namespace pvx
