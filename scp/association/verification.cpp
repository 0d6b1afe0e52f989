/*
 * Answers one C-ECHO on an open association and then waits for the release. ServeEchoAssociation
 * reads a PDU, lets ReadEchoRequest pick out the parts by position, drains an announced data set
 * and sends what BuildEchoResponse writes. The request view points into the body it was read from,
 * so that buffer must outlive the building of the response.
 */
#include "verification.h"

#include "byte_io.h"
#include "connection_registry.h"
#include "palisandervox.h"
#include "pdu_transport.h"
#include "printer_table.h"
#include "socket_io.h"

namespace pvx {
namespace {

constexpr size_t kResponseBufferSize = 4096;
constexpr uint16_t kNoDataSet = 0x0101;

struct Element {
    std::span<const uint8_t> value;
};

// Reads one Implicit VR element: 4 tag bytes, a 4-byte little-endian length, then the value.
std::optional<Element> NextElement(vx::ByteReader& in) {
    in.skip(4);  // the tag is not checked
    const uint32_t length = in.u32le();
    const auto value = in.bytes(length);
    if (!in.ok()) return std::nullopt;
    return Element{value};
}

// A C-ECHO must not carry a data set; one that announces it anyway has its
// data PDUs read up to the last fragment so that the answer stays in step.
bool SkipDataSet(vx::SocketReader& socket) {
    for (;;) {
        PduHeader header;
        if (!ReceivePduHeader(header, socket) || header.pduType != PDataTf) return false;
        GrowableBuffer body;
        if (!ReceiveDataPduBody(socket, header, body)) return false;
        vx::ByteReader in(body.bytes());
        // The 4-byte PDV length and the context ID come before the control byte, whose bit 0x02
        // marks the last fragment. A body under 6 bytes ends the loop with false.
        in.skip(5);
        const uint8_t control = in.u8();
        if (!in.ok() || (control & 0x02)) return in.ok();
    }
}

}  // namespace

std::optional<EchoRequestView> ReadEchoRequest(std::span<const uint8_t> body) {
    vx::ByteReader in(body);
    // PDV length (4 bytes), context ID and control byte.
    in.skip(6);
    const auto groupLength = NextElement(in);
    const auto uid = NextElement(in);
    const auto commandField = NextElement(in);
    const auto messageId = NextElement(in);
    const auto dataSetType = NextElement(in);
    if (!groupLength || !uid || !commandField || !messageId || !dataSetType) return std::nullopt;
    // Taking first(2) and indexing the data set type below both need two bytes to be there.
    if (messageId->value.size() < 2 || dataSetType->value.size() < 2) return std::nullopt;
    EchoRequestView view;
    view.affectedSopClassUid = uid->value;
    view.messageId = messageId->value.first(2);
    view.dataSetType = uint16_t(dataSetType->value[0] | dataSetType->value[1] << 8);
    return view;
}

size_t BuildEchoResponse(const EchoRequestView& request, std::span<uint8_t> buffer, uint8_t contextId) {
    const uint32_t L = uint32_t(request.affectedSopClassUid.size());
    // The 72 fixed bytes are 6 of PDU header, 4 of PDV length, 2 of context ID and control, 12 for
    // the group length element, 8 for the UID's header and 40 for four 10-byte elements. Each
    // length counts only what follows it: with L = 18 the total is 90, the PDU length 84, the PDV
    // length 80 and the group length 66.
    const size_t total = 72 + size_t(L);
    if (total > buffer.size()) return 0;
    vx::ByteWriter out(buffer);
    out.u8(PDataTf);
    out.u8(0);
    out.u32be(66 + L);
    out.u32be(62 + L);
    out.u8(contextId);
    out.u8(0x03);  // command, last fragment
    // Each tag goes out as one little-endian number with the element in its high half: 0x01000000
    // is (0000,0100).
    out.u32le(0x00000000);
    out.u32le(4);
    out.u32le(48 + L);
    out.u32le(0x00020000);
    out.u32le(L);
    out.bytes(request.affectedSopClassUid);
    out.u32le(0x01000000);
    out.u32le(2);
    out.u16le(0x8030);  // C-ECHO-RSP
    out.u32le(0x01200000);
    out.u32le(2);
    out.bytes(request.messageId);
    out.u32le(0x08000000);
    out.u32le(2);
    out.u16le(kNoDataSet);
    out.u32le(0x09000000);
    out.u32le(2);
    out.u16le(0x0000);  // success
    return out.ok() ? total : 0;
}

void ServeEchoAssociation(int fd, int printerIndex) {
    vx::SocketReader socket(fd);  // no read-ahead, so waiting for the release sees what is unread
    socket.SetTimeouts(CurrentTimeouts().idleMilliseconds);
    PduHeader header;
    // Only a timeout is answered with an abort; after other failures the function just returns.
    if (!ReceivePduHeader(header, socket)) {
        if (socket.timedOut()) SendAbort(fd, kAbortReasonNotSpecified);
        return;
    }
    if (header.pduType == ReleaseRq) {
        AnswerRelease(socket, header);
        return;
    }
    if (header.pduType != PDataTf) return;
    GrowableBuffer body;
    if (!ReceiveDataPduBody(socket, header, body)) return;
    const auto request = ReadEchoRequest(body.bytes());
    if (!request) return;
    if (request->dataSetType != kNoDataSet && !SkipDataSet(socket)) return;

    // Leaves room for a UID of up to 4096 - 72 = 4024 bytes; a longer one gets no answer.
    uint8_t response[kResponseBufferSize] = {};
    const size_t length = BuildEchoResponse(*request, response);
    if (length == 0) return;
    vx::SendAll(fd, {response, length});
    PostServiceEvent(EchoAnswered, uint32_t(printerIndex));

    // The peer ends the association with a release request; it gets its answer.
    if (!vx::WaitReadable(fd, kReleaseWaitMilliseconds)) return;
    if (ReceivePduHeader(header, socket) && header.pduType == ReleaseRq) AnswerRelease(socket, header);
}

}  // namespace pvx
