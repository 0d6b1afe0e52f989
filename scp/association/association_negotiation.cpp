/*
 * Receives a peer's request to open an association, checks it, and answers with an acceptance or a
 * rejection. The request body is parsed once into titles, presentation contexts and a length
 * limit; the checks then run in a fixed order (called title, calling title, contexts), and the
 * first to fail decides the answer. The acceptance is built from the same raw body, because it
 * echoes some of its fields byte for byte. Offsets into the body count from after the 6-byte PDU
 * header. The result is marked accepted only once the acceptance has been sent.
 */
#include "association_negotiation.h"

#include <algorithm>
#include <cstring>

#include "byte_io.h"
#include "caller_access.h"
#include "connection_registry.h"
#include "pdu_transport.h"
#include "printer_table.h"
#include "socket_io.h"
#include "tls_socket.h"

namespace pvx {
namespace {

// Bytes before the first variable item: protocol version 2, reserved 2, two AE titles of 16 each,
// reserved 32.
constexpr size_t kFixedFields = 68;
constexpr uint8_t kApplicationContextItem = 0x10;
constexpr uint8_t kPresentationContextRq = 0x20;
constexpr uint8_t kPresentationContextAc = 0x21;
constexpr uint8_t kUserInformationItem = 0x50;
constexpr uint8_t kMaximumLengthItem = 0x51;
constexpr uint8_t kImplementationClassUidItem = 0x52;
constexpr uint8_t kImplementationVersionNameItem = 0x55;
// Presentation context IDs are odd numbers from 1 to 255.
constexpr size_t kMaxPresentationContexts = 128;
constexpr char kApplicationContext[] = "1.2.840.10008.3.1.1.1";

// A-ASSOCIATE-RJ fields (PS3.8 9.3.4).
constexpr uint8_t kRejectedPermanent = 1;
constexpr uint8_t kServiceUser = 1;
constexpr uint8_t kNoReasonGiven = 1;
constexpr uint8_t kCallingAeTitleNotRecognized = 3;
constexpr uint8_t kCalledAeTitleNotRecognized = 7;

// The length counts what follows these four bytes, not the header itself, and must fit in 16 bits.
// The application context name has 21 characters, so its item records 21 and takes 25 bytes.
void PutItemHeader(vx::ByteWriter& out, uint8_t type, size_t length) {
    out.u8(type);
    out.u8(0);
    out.u16be(uint16_t(length));
}

void PutTextItem(vx::ByteWriter& out, uint8_t type, std::string_view text) {
    PutItemHeader(out, type, text.size());
    out.text(text.data(), text.size());
}

// The Maximum Length sub-item of a user information item's content.
uint32_t MaximumLength(std::span<const uint8_t> userInformation) {
    vx::ByteReader in(userInformation);
    // Each pass consumes at least the 4-byte header, so the walk ends even on items of length
    // zero.
    while (in.remaining() >= 4) {
        const uint8_t type = in.u8();
        in.u8();
        const uint16_t length = in.u16be();
        const auto value = in.bytes(length);
        if (!in.ok()) break;
        if (type == kMaximumLengthItem && length == 4) return vx::ByteReader(value).u32be();
    }
    // Zero stands for no limit, and is also the answer when the sub-item is absent, cut short or
    // not four bytes long.
    return 0;
}

}  // namespace

// Fills in what can be read and reports no error: a body shorter than the fixed fields yields no
// contexts, and items of other types are stepped over by their length.
AssociationRequest ReadAssociationRequest(std::span<const uint8_t> body) {
    AssociationRequest request;
    vx::ByteReader in(body);
    in.skip(4);  // protocol version, reserved
    request.calledAeTitle = Unpadded(in.bytes(16));
    request.callingAeTitle = Unpadded(in.bytes(16));
    if (!in.seek(kFixedFields)) return request;
    while (in.remaining() >= 4) {
        const size_t start = in.offset();
        const uint8_t type = in.u8();
        in.u8();
        const uint16_t length = in.u16be();
        const auto content = in.bytes(length);
        if (!in.ok()) break;  // an item cut short by the end of the PDU ends the walk
        if (type == kPresentationContextRq) {
            ++request.contextItems;
            // Items past the limit are counted but not kept: with 129 of them, contextItems is 129
            // and contexts holds 128, which lets NegotiateAssociation tell that there were too
            // many. The slice handed on starts at the item's own header, hence the 4 added to its
            // length.
            if (request.contextItems <= kMaxPresentationContexts)
                request.contexts.push_back(AnswerContext(body.subspan(start, 4 + size_t(length))));
        } else if (type == kUserInformationItem) {
            request.maxPduLength = MaximumLength(content);
        }
    }
    return request;
}

// The contexts are answered in the order given, refused ones included, each with its own result.
// The AE titles come from the raw body rather than the parsed request, so their padding is kept.
std::vector<uint8_t> BuildAssociateAccept(std::span<const uint8_t> body, const std::vector<PresentationContext>& contexts) {
    std::vector<uint8_t> reply;
    vx::ByteWriter out(reply);
    vx::ByteReader in(body);
    out.u8(AssociateAc);
    out.u8(0);
    out.u32be(0);  // PDU length, filled in last
    out.u16be(in.u16be());  // protocol version, copied
    out.u16be(0);
    in.skip(2);
    out.bytes(in.bytes(16));  // called AE title, unchanged
    out.bytes(in.bytes(16));  // calling AE title, unchanged
    out.zeros(32);
    PutTextItem(out, kApplicationContextItem, kApplicationContext);
    for (const PresentationContext& c : contexts) {
        // A refused context names a transfer syntax too; its value is not significant.
        const std::string_view syntax = c.syntax == TransferSyntax::ExplicitLittleEndian ? kExplicitLittleEndianUid
                                                                                         : kImplicitLittleEndianUid;
        // Four bytes for the ID, the result and two reserved bytes, four for the header of the
        // nested syntax item, then the UID. A 17-character UID gives 25.
        PutItemHeader(out, kPresentationContextAc, 4 + 4 + syntax.size());
        out.u8(c.id);
        out.u8(0);
        out.u8(c.result);
        out.u8(0);
        PutTextItem(out, 0x40, syntax);
    }
    const std::string_view uid = kImplementationClassUid, version = kImplementationVersionName;
    // The maximum length sub-item takes 8 bytes, header and value; the two text sub-items take a
    // 4-byte header each plus their text. This sum must change with the sub-items written below.
    PutItemHeader(out, kUserInformationItem, 8 + 4 + uid.size() + 4 + version.size());
    PutItemHeader(out, kMaximumLengthItem, 4);
    out.u32be(kAnnouncedMaxPduLength);
    PutTextItem(out, kImplementationClassUidItem, uid);
    PutTextItem(out, kImplementationVersionNameItem, version);
    // The PDU length leaves out the 6-byte header: a reply of 206 bytes records 200 at offset 2.
    out.u32beAt(2, uint32_t(out.offset() - 6));
    return reply;
}

std::string PeerOf(const vx::Transport& transport) {
    const std::string subject = transport.PeerSubject();
    return PeerAddress(transport.fd()) + (subject.empty() ? "" : ", TLS subject " + subject);
}

// There are three outcomes: accepted, rejected with an answer sent and an event posted, or
// neither, when the request is malformed or the connection fails.
NegotiationResult NegotiateAssociation(vx::Transport& transport, vx::Deadline deadline) {
    NegotiationResult result;
    const int socket = transport.fd();
    vx::SocketReader reader(&transport);  // no read-ahead: nothing past the request is taken
    reader.SetTimeouts(0, deadline);
    PduHeader header;
    if (!ReceivePduHeader(header, reader) || header.pduType != AssociateRq) return result;
    // Checked before the body is received, so the announced length is bounded and the fixed fields
    // are certain to be there for the raw access below.
    if (header.pduLength < kFixedFields || header.pduLength > kMaxAssociateRqLength) return result;
    GrowableBuffer body;
    if (ReceiveGrowing(body, reader, header.pduLength) != Receipt::Whole) return result;
    const std::span<const uint8_t> requestBody(body.data);
    const AssociationRequest request = ReadAssociationRequest(requestBody);

    const std::string from = PeerOf(transport);
    const std::string who = "called " + request.calledAeTitle + ", calling " + request.callingAeTitle + ", from " + from;
    // The called AE title as it was sent, after the version and reserved bytes.
    const auto printer = FindCalledPrinter(requestBody.data() + 4);
    if (!printer) {
        SendReject(transport, kRejectedPermanent, kServiceUser, kCalledAeTitleNotRecognized);
        PostServiceEvent(AssociationRejected, kCalledAeTitleNotRecognized, who);
        result.rejected = true;
        return result;
    }
    const PrinterEntry& entry = printer->entry;
    // The table's title may fill its array with no terminator, so its length is bounded by the
    // array size.
    if (!CallerAllowed(std::string(entry.aeTitle, strnlen(entry.aeTitle, sizeof entry.aeTitle)), request.callingAeTitle,
                       vx::PeerAddressBytes(socket))) {
        SendReject(transport, kRejectedPermanent, kServiceUser, kCallingAeTitleNotRecognized);
        PostServiceEvent(AssociationRejected, kCallingAeTitleNotRecognized, who);
        result.rejected = true;
        return result;
    }
    if (request.contextItems == 0) return result;
    const bool anyAccepted = std::any_of(request.contexts.begin(), request.contexts.end(),
                                         [](const PresentationContext& c) { return c.accepted(); });
    // Too many items are refused even if some of the first 128 were acceptable. One accepted
    // context is enough to go on; the refused ones are reported in the acceptance.
    if (request.contextItems > kMaxPresentationContexts || !anyAccepted) {
        SendReject(transport, kRejectedPermanent, kServiceUser, kNoReasonGiven);
        PostServiceEvent(AssociationRejected, kNoReasonGiven, who + ", no presentation context acceptable");
        result.rejected = true;
        return result;
    }
    // Associated before the peer can know it, so that a newcomer never
    // makes room at its cost.
    MarkAssociated(socket);
    if (!transport.Send(BuildAssociateAccept(requestBody, request.contexts))) return result;
    result.accepted = true;
    result.printerIndex = printer->index;
    result.printer = printer->entry;
    result.contexts = request.contexts;
    result.peerMaxPduLength = request.maxPduLength;
    result.callingAeTitle = request.callingAeTitle;
    result.peer = "calling " + request.callingAeTitle + ", called " + request.calledAeTitle + ", from " + from;
    return result;
}

}  // namespace pvx
