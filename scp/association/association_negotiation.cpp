#include "association_negotiation.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "byte_io.h"
#include "connection_registry.h"
#include "pdu_transport.h"
#include "printer_table.h"
#include "socket_io.h"

namespace pvx {
namespace {

constexpr size_t kFixedFields = 68;
constexpr uint8_t kPresentationContextRq = 0x20;
constexpr uint8_t kPresentationContextAc = 0x21;
// Presentation context IDs are odd numbers from 1 to 255.
constexpr size_t kMaxPresentationContexts = 128;
constexpr char kApplicationContext[] = "1.2.840.10008.3.1.1.1";
constexpr char kImplicitLittleEndian[] = "1.2.840.10008.1.2";

struct KnownSyntax {
    const char* uid;
    AbstractSyntax syntax;
};
constexpr KnownSyntax kAccepted[] = {
    {"1.2.840.10008.5.1.1.9", AbstractSyntax::GrayscalePrint},
    {"1.2.840.10008.5.1.1.18", AbstractSyntax::ColorPrint},
    {"1.2.840.10008.1.1", AbstractSyntax::Verification},
};

enum AcceptResult : uint8_t { Acceptance = 0, AbstractSyntaxNotSupported = 3 };

void SendReject(int socket) {
    uint8_t pdu[10];
    vx::ByteWriter out(pdu, sizeof pdu);
    out.u8(AssociateRj);
    out.u8(0);
    out.u32be(4);
    out.u8(0);
    out.u8(1);  // result: rejected permanent
    out.u8(1);  // source: service user
    out.u8(1);  // reason: no reason given
    vx::SendAll(socket, pdu);
}

}  // namespace

std::vector<std::span<const uint8_t>> PresentationContextItems(std::span<const uint8_t> body) {
    std::vector<std::span<const uint8_t>> items;
    vx::ByteReader in(body);
    if (!in.seek(kFixedFields)) return items;
    while (in.remaining() >= 4) {
        const size_t start = in.offset();
        const uint8_t type = in.u8();
        in.u8();
        const uint16_t length = in.u16be();
        if (!in.skip(length)) break;  // an item cut short by the end of the PDU ends the walk
        if (type == kPresentationContextRq) items.push_back(body.subspan(start, 4 + size_t(length)));
    }
    return items;
}

ContextCheck IsSupportedAbstractSyntax(std::span<const uint8_t> item) {
    vx::ByteReader in(item);
    in.skip(4);
    ContextCheck check;
    check.id = in.u8();
    // The abstract syntax value starts at item offset 12; its sub-item
    // length is not consulted, so a NUL-padded value matches too.
    if (!in.seek(12)) return check;
    const auto value = item.subspan(12);
    for (const KnownSyntax& known : kAccepted) {
        const size_t n = std::strlen(known.uid);
        if (value.size() >= n && std::memcmp(value.data(), known.uid, n) == 0) {
            check.syntax = known.syntax;
            break;
        }
    }
    return check;
}

std::vector<uint8_t> BuildAssociateAccept(std::span<const uint8_t> body, const std::vector<ContextCheck>& contexts) {
    const size_t appItem = 4 + std::strlen(kApplicationContext);
    const size_t contextItem = 4 + 4 + 4 + std::strlen(kImplicitLittleEndian);
    const size_t userItem = 12;
    const size_t pduLength = kFixedFields + appItem + contextItem * contexts.size() + userItem;
    std::vector<uint8_t> reply(6 + pduLength);
    vx::ByteReader in(body);
    vx::ByteWriter out(reply.data(), reply.size());
    out.u8(AssociateAc);
    out.u8(0);
    out.u32be(uint32_t(pduLength));
    out.u16be(in.u16be());  // protocol version, copied
    out.u16be(0);
    in.skip(2);
    out.bytes(in.bytes(16));  // called AE title, unchanged
    out.bytes(in.bytes(16));  // calling AE title, unchanged
    out.zeros(32);

    out.u8(0x10);
    out.u8(0);
    out.u16be(uint16_t(std::strlen(kApplicationContext)));
    out.text(kApplicationContext, std::strlen(kApplicationContext));

    for (const ContextCheck& c : contexts) {
        out.u8(kPresentationContextAc);
        out.u8(0);
        out.u16be(uint16_t(contextItem - 4));
        out.u8(c.id);
        out.u8(0);
        out.u8(c.syntax == AbstractSyntax::Unsupported ? AbstractSyntaxNotSupported : Acceptance);
        out.u8(0);
        out.u8(0x40);
        out.u8(0);
        out.u16be(uint16_t(std::strlen(kImplicitLittleEndian)));
        out.text(kImplicitLittleEndian, std::strlen(kImplicitLittleEndian));
    }

    out.u8(0x50);
    out.u8(0);
    out.u16be(8);
    out.u8(0x51);
    out.u8(0);
    out.u16be(4);
    out.u32be(kAnnouncedMaxPduLength);
    return reply;
}

NegotiationResult NegotiateAssociation(int socket) {
    NegotiationResult result;
    vx::SocketReader reader(socket);  // no read-ahead: nothing past the request is taken
    reader.SetTimeouts(0, AssociationDeadline());
    PduHeader header;
    if (!ReceivePduHeader(header, reader) || header.pduType != AssociateRq) return result;
    if (header.pduLength < kFixedFields || header.pduLength > kMaxAssociateRqLength) return result;
    std::vector<uint8_t> body;
    if (!ReceiveGrowing(body, reader, header.pduLength)) return result;
    const std::span<const uint8_t> request(body);

    const auto printer = FindCalledPrinter(request.data() + 4);
    if (!printer) return result;  // an unknown called AE title is refused by closing

    const auto items = PresentationContextItems(request);
    if (items.empty()) return result;
    if (items.size() > kMaxPresentationContexts) {
        SendReject(socket);
        return result;
    }
    std::vector<ContextCheck> contexts;
    for (auto item : items) contexts.push_back(IsSupportedAbstractSyntax(item));

    // The kind of association follows the first context we accept.
    const auto first = std::find_if(contexts.begin(), contexts.end(),
                                    [](const ContextCheck& c) { return c.syntax != AbstractSyntax::Unsupported; });
    if (first == contexts.end()) {
        SendReject(socket);
        return result;
    }
    // Associated before the peer can know it, so that a newcomer never
    // makes room at its cost.
    MarkAssociated(socket);
    if (!vx::SendAll(socket, BuildAssociateAccept(request, contexts))) return result;
    result.accepted = true;
    result.printerIndex = printer->index;
    result.printer = printer->entry;
    result.echo = first->syntax == AbstractSyntax::Verification;
    result.color = first->syntax == AbstractSyntax::ColorPrint;
    return result;
}

}  // namespace pvx
