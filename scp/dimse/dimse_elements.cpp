/*
 * Reads element headers and PDV items out of received bytes. What Unpadded and PdvItems return
 * points into the caller's buffer, which must outlive it.
 */
#include "dimse_elements.h"

#include "byte_io.h"

namespace pvx {

std::optional<ElementHeader> HeaderAt(std::span<const uint8_t> data, size_t offset) {
    // The offset is compared first because the unsigned subtraction would wrap.
    if (offset > data.size() || data.size() - offset < 8) return std::nullopt;
    vx::ByteReader in(data.subspan(offset, 8));
    const uint16_t group = in.u16le();
    const uint16_t element = in.u16le();
    return ElementHeader{Tag(group, element), in.u32le()};
}

std::string_view Unpadded(std::span<const uint8_t> value) {
    std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

std::vector<Pdv> PdvItems(std::span<uint8_t> body, bool& wellFormed) {
    std::vector<Pdv> items;
    wellFormed = true;
    vx::ByteReader in(body);
    while (in.remaining() > 0) {
        const uint32_t length = in.u32be();
        // The length counts the context ID and control byte, so 2 is an empty fragment and 10
        // gives 8 bytes. Items before a bad one are still returned.
        if (!in.ok() || length < 2 || length > in.remaining()) {
            wellFormed = false;
            break;
        }
        const size_t start = in.offset();
        const uint8_t contextId = in.u8();
        const uint8_t control = in.u8();
        in.skip(length - 2);
        items.push_back({contextId, control, body.subspan(start + 2, length - 2)});
    }
    return items;
}

}  // namespace pvx
