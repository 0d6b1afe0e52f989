#include "pdata_sender.h"

#include <algorithm>
#include <vector>

#include "byte_io.h"

namespace pvx {
namespace {

constexpr size_t kPduHeader = 6;
constexpr size_t kPdvHeader = 6;  // item length, context ID, control header
constexpr uint8_t kLastFragment = 0x02;

bool Fits(std::span<const uint8_t> pdu, uint32_t peerMaxLength) {
    return peerMaxLength == 0 || pdu.size() - kPduHeader <= peerMaxLength;
}

// Appends the PDU's PDV as fragments of at most `most` bytes, each in a PDU of its own.
void Refragment(std::vector<uint8_t>& out, std::span<const uint8_t> pdu, size_t most) {
    vx::ByteReader in(pdu);
    in.skip(kPduHeader + 4);
    const uint8_t contextId = in.u8();
    const uint8_t control = in.u8();
    std::span<const uint8_t> rest = pdu.subspan(in.offset());
    do {
        const size_t n = std::min(most, rest.size());
        const bool last = n == rest.size();
        const size_t start = out.size();
        out.resize(start + kPduHeader + kPdvHeader + n);
        vx::ByteWriter frame(std::span<uint8_t>(out).subspan(start));
        frame.u8(4);  // P-DATA-TF
        frame.u8(0);
        frame.u32be(uint32_t(kPdvHeader + n));
        frame.u32be(uint32_t(2 + n));
        frame.u8(contextId);
        frame.u8(last ? control : uint8_t(control & ~kLastFragment));
        frame.bytes(rest.first(n));
        rest = rest.subspan(n);
    } while (!rest.empty());
}

}  // namespace

bool SendPData(vx::Transport& transport, uint32_t peerMaxLength, std::initializer_list<std::span<const uint8_t>> pdus) {
    if (std::all_of(pdus.begin(), pdus.end(), [&](auto pdu) { return pdu.empty() || Fits(pdu, peerMaxLength); }))
        return transport.Send(pdus);
    // A limit too small for a PDV header still carries a byte per PDU.
    const size_t most = std::max<size_t>(1, peerMaxLength > kPdvHeader ? peerMaxLength - kPdvHeader : 1);
    std::vector<uint8_t> framed;
    for (const auto pdu : pdus) {
        if (pdu.size() < kPduHeader + kPdvHeader) continue;
        if (Fits(pdu, peerMaxLength)) {
            framed.insert(framed.end(), pdu.begin(), pdu.end());
        } else {
            Refragment(framed, pdu, most);
        }
    }
    return transport.Send(framed);
}

}  // namespace pvx
