/*
 * Reads PDU headers and bodies from a connection's buffered reader and writes the short fixed PDUs
 * that release, abort or reject an association. A header is read first, and its length then
 * decides how the body is received. Data bodies go into buffers whose capacity is counted against
 * a shared memory bound, while a release body fits a small stack array. A failed receive leaves
 * the stream in the middle of a PDU, so reading cannot go on from there.
 */
#include "pdu_transport.h"

#include <algorithm>

#include "byte_io.h"
#include "connection_registry.h"
#include "palisandervox.h"
#include "printer_table.h"

namespace pvx {

// A print association reads ahead this much, so that a PDU header and its
// body seldom cost a system call each.
constexpr size_t kReadAhead = 64 * 1024;

bool ResizeBuffer(GrowableBuffer& buffer, size_t size) {
    // Memory is asked for only when the block must grow; a smaller size reuses the capacity
    // already counted.
    if (size > buffer.data.capacity() && !ReserveCounted(buffer.data, buffer.memory, size)) return false;
    buffer.data.resize(size);
    return true;
}

bool OpenConnection(Connection& c, std::shared_ptr<AssociationHandle> handle) {
    c.handle = std::move(handle);
    // The reader keeps a plain pointer to the handle's transport, so the handle is stored in the
    // connection first.
    c.reader = vx::SocketReader(&c.handle->transport(), kReadAhead);
    return ResizeBuffer(c.commandPdu, 4096) && ResizeBuffer(c.responseCommand, 4096) &&
           ResizeBuffer(c.dataSetPdu, 4096) && ResizeBuffer(c.responseDataSet, 4096);
}

long ReceiveExactly(uint8_t* buffer, vx::SocketReader& socket, long n) {
    if (n <= 0) return n;
    long received = 0;
    while (received < n) {
        const long r = socket.Receive(buffer + received, size_t(n - received));
        // Bytes already received are not reported: the caller sees only the 0 or negative result.
        if (r <= 0) return r;
        received += r;
    }
    return n;
}

bool ReceivePduHeader(PduHeader& header, vx::SocketReader& socket) {
    uint8_t raw[6];
    if (ReceiveExactly(raw, socket, 6) != 6) return false;
    vx::ByteReader in(raw, sizeof raw);
    const uint8_t type = in.u8();
    const uint8_t reserved = in.u8();
    const uint32_t length = in.u32be();
    if (type < AssociateRq || type > Abort) return false;
    header = {type, reserved, length};
    return true;
}

Receipt ReceiveGrowing(GrowableBuffer& buffer, vx::SocketReader& socket, uint32_t n) {
    constexpr size_t kFirstStep = 64 * 1024;
    buffer.data.clear();
    while (buffer.data.size() < n) {
        const size_t have = buffer.data.size();
        // Each step at most doubles what has arrived: for n = 200000 the steps are 65536, 65536
        // and 68928 bytes.
        const size_t step = std::min<size_t>(n - have, std::max(kFirstStep, have));
        if (!ResizeBuffer(buffer, have + step)) return Receipt::NoMemory;
        if (ReceiveExactly(buffer.data.data() + have, socket, long(step)) != long(step)) return Receipt::Cut;
    }
    return Receipt::Whole;
}

bool ReceiveDataPduBody(vx::SocketReader& socket, const PduHeader& header, GrowableBuffer& buffer) {
    if (header.pduLength > kMaxDataPduLength) {
        // The body stays unread, so the caller cannot take the next bytes for a PDU header.
        SendAbort(*socket.transport(), kAbortInvalidPduParameter);
        return false;
    }
    socket.BeginTransfer(header.pduLength, TransferFloor());
    const Receipt receipt = ReceiveGrowing(buffer, socket, header.pduLength);
    // Ends the rate check on every outcome, before an abort is sent.
    socket.EndTransfer();
    if (receipt == Receipt::NoMemory) {
        SendAbort(*socket.transport(), kAbortReasonNotSpecified);
        PostServiceEvent(PduRefusedForMemory, header.pduLength, PeerAddress(socket.fd()));
    }
    return receipt == Receipt::Whole;
}

bool AnswerRelease(vx::SocketReader& socket, const PduHeader& header) {
    // Keeps the read within the stack array; a length of 0 passes and reads nothing.
    if (header.pduLength > kMaxReleaseRqLength) return false;
    uint8_t body[kMaxReleaseRqLength];
    if (ReceiveExactly(body, socket, long(header.pduLength)) != long(header.pduLength)) return false;
    uint8_t reply[10];
    vx::ByteWriter out(reply, sizeof reply);
    out.u8(ReleaseRp);
    out.u8(0);
    out.u32be(4);
    out.zeros(4);
    return socket.transport()->Send(reply);
}

std::string PeerAddress(int socket) {
    const std::string address = vx::PeerAddressText(socket);
    return address.empty() ? "unknown" : address;
}

void SendAbort(vx::Transport& transport, uint8_t reason) {
    uint8_t pdu[10];
    vx::ByteWriter out(pdu, sizeof pdu);
    out.u8(Abort);
    out.u8(0);
    out.u32be(4);
    out.u8(0);
    out.u8(0);
    out.u8(2);  // source: service provider
    out.u8(reason);
    transport.Send(pdu);
}

}  // namespace pvx

namespace pvx {

void SendReject(vx::Transport& transport, uint8_t result, uint8_t source, uint8_t reason) {
    uint8_t pdu[10];
    // The length field of 4 counts only the bytes after the six-byte header, which makes 10 in
    // all.
    vx::ByteWriter out(pdu, sizeof pdu);
    out.u8(AssociateRj);
    out.u8(0);
    out.u32be(4);
    out.u8(0);
    out.u8(result);
    out.u8(source);
    out.u8(reason);
    transport.Send(pdu);
}

}  // namespace pvx
