#include "dimse_elements.h"

#include <cstring>

#include "byte_io.h"

namespace pvx {

std::optional<ElementHeader> HeaderAt(std::span<const uint8_t> data, size_t offset) {
    if (offset > data.size() || data.size() - offset < 8) return std::nullopt;
    vx::ByteReader in(data.subspan(offset, 8));
    const uint16_t group = in.u16le();
    const uint16_t element = in.u16le();
    return ElementHeader{Tag(group, element), in.u32le()};
}

bool SameUid(std::span<const uint8_t> value, const char* uid, size_t bytes) {
    const size_t uidLength = std::strlen(uid);
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t a = i < value.size() ? value[i] : 0;
        const uint8_t b = i < uidLength ? uint8_t(uid[i]) : 0;
        if (a != b) return false;
        if (a == 0) return true;
    }
    return true;
}

std::vector<Pdv> PdvItems(std::span<uint8_t> body, bool& wellFormed) {
    std::vector<Pdv> items;
    wellFormed = true;
    vx::ByteReader in(body);
    while (in.remaining() > 0) {
        const uint32_t length = in.u32be();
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
