#include "explicit_vr.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "byte_io.h"
#include "data_dictionary.h"

namespace pvx {
namespace {

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000, kItemDelimiter = 0xE00D, kSequenceDelimiter = 0xE0DD;
constexpr uint32_t kUndefined = 0xFFFFFFFF;
// Nesting deeper than any print data set: the rest is passed on unread.
constexpr size_t kMostOpen = 64;

void PutHeader(std::vector<uint8_t>& out, uint16_t group, uint16_t element, uint32_t length) {
    const uint8_t bytes[8] = {uint8_t(group), uint8_t(group >> 8), uint8_t(element), uint8_t(element >> 8),
                              uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    out.insert(out.end(), bytes, bytes + 8);
}

// Ends every sequence and item whose defined length has been read whole.
void CloseFinished(ExplicitReading& r, std::vector<uint8_t>& out) {
    while (!r.open.empty() && r.open.back().end <= r.offset) {
        PutHeader(out, kItemGroup, r.open.back().item ? kItemDelimiter : kSequenceDelimiter, 0);
        r.open.pop_back();
    }
}

void Open(ExplicitReading& r, uint32_t length, bool item) {
    if (r.open.size() >= kMostOpen) {
        r.raw = true;
        return;
    }
    r.open.push_back({length == kUndefined ? ExplicitReading::kOpenEnded : r.offset + length, item});
}

// A delimiter ends the innermost open container of its kind and undefined length.
void Close(ExplicitReading& r, bool item) {
    if (!r.open.empty() && r.open.back().item == item && r.open.back().end == ExplicitReading::kOpenEnded)
        r.open.pop_back();
}

// One whole header in r.header: its Implicit form, and what follows it.
void TakeHeader(ExplicitReading& r, std::vector<uint8_t>& out) {
    vx::ByteReader in(r.header);
    const uint16_t group = in.u16le(), element = in.u16le();
    if (group == kItemGroup) {
        const uint32_t length = in.u32le();
        if (element == kItem) {
            PutHeader(out, group, element, kUndefined);
            Open(r, length, true);
        } else {
            PutHeader(out, group, element, 0);
            Close(r, element == kItemDelimiter);
        }
        return;
    }
    const std::string_view vr(reinterpret_cast<const char*>(r.header.data() + 4), 2);
    uint32_t length = 0;
    if (HasLongLength(vr)) {
        in.skip(4);
        length = in.u32le();
    } else {
        in.skip(2);
        length = in.u16le();
    }
    if (vr == "SQ") {
        PutHeader(out, group, element, kUndefined);
        Open(r, length, false);
    } else if (length == kUndefined) {
        PutHeader(out, group, element, kUndefined);  // encapsulated: not read further
        r.raw = true;
    } else {
        PutHeader(out, group, element, length);
        r.valueLeft = length;
    }
}

// The size of the header that starts with these bytes (at least 6 of them).
size_t HeaderSize(std::span<const uint8_t> start) {
    if ((start[0] | start[1] << 8) == kItemGroup) return 8;
    return HasLongLength({reinterpret_cast<const char*>(start.data() + 4), 2}) ? 12 : 8;
}

}  // namespace

void ExplicitToImplicit(ExplicitReading& r, std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
    while (!bytes.empty()) {
        if (r.raw) {
            out.insert(out.end(), bytes.begin(), bytes.end());
            return;
        }
        if (r.valueLeft > 0) {
            const size_t n = size_t(std::min<uint64_t>(r.valueLeft, bytes.size()));
            out.insert(out.end(), bytes.begin(), bytes.begin() + long(n));
            bytes = bytes.subspan(n);
            r.valueLeft -= n;
            r.offset += n;
            if (r.valueLeft == 0) CloseFinished(r, out);
            continue;
        }
        // Six bytes tell how long the header is; then it is taken whole.
        const size_t wanted = r.header.size() < 6 ? 6 : HeaderSize(r.header);
        const size_t n = std::min(wanted - r.header.size(), bytes.size());
        r.header.insert(r.header.end(), bytes.begin(), bytes.begin() + long(n));
        bytes = bytes.subspan(n);
        r.offset += n;
        if (r.header.size() < 6 || r.header.size() < HeaderSize(r.header)) continue;
        TakeHeader(r, out);
        r.header.clear();
        if (r.valueLeft == 0) CloseFinished(r, out);
    }
}

namespace {

struct Pending {
    size_t end;        // source offset where it ends (SIZE_MAX: undefined length)
    size_t lengthAt;   // where its length field is in the output
};

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, uint16_t(v));
    PutU16(out, uint16_t(v >> 16));
}
void PatchU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Gives each defined-length container that ends by `offset` its written
// length; at the end (SIZE_MAX) the undefined ones close as they are.
void Finish(std::vector<Pending>& open, size_t offset, std::vector<uint8_t>& out) {
    while (!open.empty() && open.back().end <= offset) {
        if (open.back().end != SIZE_MAX)
            PatchU32(out, open.back().lengthAt, uint32_t(out.size() - open.back().lengthAt - 4));
        open.pop_back();
    }
}

}  // namespace

std::vector<uint8_t> ImplicitToExplicit(std::span<const uint8_t> dataSet) {
    std::vector<uint8_t> out;
    std::vector<Pending> open;
    vx::ByteReader in(dataSet);
    while (in.remaining() >= 8) {
        Finish(open, in.offset(), out);
        const uint16_t group = in.u16le(), element = in.u16le();
        const uint32_t length = in.u32le();
        PutU16(out, group);
        PutU16(out, element);
        const auto openContainer = [&] {
            open.push_back({length == kUndefined ? SIZE_MAX : in.offset() + length, out.size()});
            PutU32(out, length);  // patched when it ends, if defined
        };
        if (group == kItemGroup) {
            if (element == kItem) {
                openContainer();
            } else {
                PutU32(out, 0);
                if (!open.empty() && open.back().end == SIZE_MAX) open.pop_back();
            }
            continue;
        }
        std::string_view vr = VrOf(uint32_t(group) << 16 | element);
        if (vr == "SQ") {
            out.insert(out.end(), {'S', 'Q', 0, 0});
            openContainer();
            continue;
        }
        const auto value = in.bytes(length);
        if (!in.ok()) break;
        if (!HasLongLength(vr) && length > 0xFFFF) vr = "UN";  // too long for a short header
        out.insert(out.end(), vr.begin(), vr.end());
        if (HasLongLength(vr)) {
            PutU16(out, 0);
            PutU32(out, length);
        } else {
            PutU16(out, uint16_t(length));
        }
        out.insert(out.end(), value.begin(), value.end());
    }
    Finish(open, SIZE_MAX, out);
    return out;
}

}  // namespace pvx
