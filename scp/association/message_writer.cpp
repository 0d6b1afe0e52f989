/*
 * Builds DIMSE command and data set PDUs in memory and sends the response to a request. A builder
 * runs BeginPdu, then the element writers, then FinishPdu, which fills in the two lengths that
 * BeginPdu left at zero. Content is written in Implicit VR little endian; only a response data set
 * on an Explicit VR context is written again before sending. SendResponse settles the data set
 * first, as its length decides what the command says of it, then hands both to the association in
 * one message.
 */
#include "message_writer.h"

#include <cerrno>

#include <cstring>

#include "association_handle.h"
#include "explicit_vr.h"
#include "palisandervox.h"
#include "printer_table.h"
#include "pdu_transport.h"

namespace pvx {
namespace {

// Offsets from the start of the PDU: type and reserved byte take 0 and 1, the PDU length 2 to 5,
// the PDV length 6 to 9, context ID and control byte 10 and 11.
constexpr size_t kPduLengthAt = 2;
constexpr size_t kPdvLengthAt = 6;
// The group length element comes first, at 12; its tag and length take 8 bytes, so its value is at
// 20 and the next element at 24.
constexpr size_t kGroupLengthValueAt = 20;

// The responses of the N-services always name an instance; the others only
// when the request named one.
bool AlwaysNamesInstance(uint16_t field) { return field >= NEventReportRq && field <= NDeleteRq; }

// The data set PDU built in Implicit VR, written again in Explicit VR.
size_t InExplicitVr(Connection& a, size_t length) {
    constexpr size_t kFrame = 12;  // PDU and PDV headers
    // No data set (length 0) passes through here unchanged, so the command still announces none.
    if (length < kFrame) return length;
    // Converted into a vector of its own before the writer below starts over in the buffer it is
    // read from.
    const std::vector<uint8_t> converted =
        ImplicitToExplicit(std::span<const uint8_t>(a.responseDataSet.data).subspan(kFrame, length - kFrame));
    vx::ByteWriter out(a.responseDataSet.data);
    BeginPdu(out, a.commandIndex.contextId, kLastDataSetFragment);
    out.bytes(converted);
    return FinishPdu(out);
}

}  // namespace

// Opens a PDU holding a single PDV. The offsets used later count from the buffer's start, so the
// writer must be at 0 here.
void BeginPdu(vx::ByteWriter& out, uint8_t contextId, uint8_t control) {
    out.u8(PDataTf);
    out.u8(0);
    out.u32be(0);  // PDU length, filled in last
    out.u32be(0);  // PDV item length, filled in last
    out.u8(contextId);
    out.u8(control);
}

// Each length leaves out itself and what precedes it: a PDU of 100 bytes in all gets PDU length 94
// and PDV length 90. Returns the total size, or 0 when the writer failed.
size_t FinishPdu(vx::ByteWriter& out) {
    const uint32_t n = uint32_t(out.offset() - 6);
    out.u32beAt(kPduLengthAt, n);
    out.u32beAt(kPdvLengthAt, n - 4);
    return out.ok() ? out.offset() : 0;
}

// The tag goes out as two little-endian halves, group first: 0x00081150 becomes 08 00 50 11. The
// value is not padded, so callers pass one of even length, as DICOM requires.
void PutElement(vx::ByteWriter& out, uint32_t tag, std::span<const uint8_t> value) {
    out.u16le(uint16_t(tag >> 16));
    out.u16le(uint16_t(tag));
    out.u32le(uint32_t(value.size()));
    out.bytes(value);
}

void PutText(vx::ByteWriter& out, uint32_t tag, const char* text, size_t length) {
    PutElement(out, tag, {reinterpret_cast<const uint8_t*>(text), length});
}

// Text is padded to even length with a space, unlike UIDs, which PutUid pads with a null.
void PutPaddedText(vx::ByteWriter& out, uint32_t tag, std::string_view text) {
    std::string padded(text);
    if (padded.size() % 2) padded += ' ';
    PutText(out, tag, padded.data(), padded.size());
}

// The length is left undefined, so the sequence must be closed by PutSequenceEnd, with each item
// inside it between PutItemStart and PutItemEnd.
void PutSequenceStart(vx::ByteWriter& out, uint32_t tag) {
    out.u16le(uint16_t(tag >> 16));
    out.u16le(uint16_t(tag));
    out.u32le(kUndefinedLength);
}

void PutItemStart(vx::ByteWriter& out) {
    // Written as one little-endian word, the halves stand swapped: the bytes FE FF 00 E0 read as
    // tag (FFFE,E000).
    out.u32le(0xE000FFFE);  // of undefined length
    out.u32le(kUndefinedLength);
}

void PutItemEnd(vx::ByteWriter& out) {
    out.u32le(0xE00DFFFE);  // item delimitation
    out.u32le(0);
}

// Writes one whole item, so it belongs between PutSequenceStart and PutSequenceEnd.
void PutReference(vx::ByteWriter& out, std::string_view sopClass, std::string_view instance) {
    PutItemStart(out);
    PutUid(out, Tag(0x0008, 0x1150), sopClass);
    PutUid(out, Tag(0x0008, 0x1155), instance);
    PutItemEnd(out);
}

void PutSequenceEnd(vx::ByteWriter& out) {
    out.u32le(0xE0DDFFFE);  // sequence delimitation
    out.u32le(0);
}

void PutU16(vx::ByteWriter& out, uint32_t tag, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    PutElement(out, tag, bytes);
}

// The element's bytes include its own tag and length, so no header is written here.
void CopyElement(vx::ByteWriter& out, const ElementRef& element) { out.bytes(element.bytes); }

void CopyIfPresent(vx::ByteWriter& out, const ElementRef& element) {
    if (element.present()) CopyElement(out, element);
}

void CopyOrDefault(vx::ByteWriter& out, const ElementRef& element, uint32_t tag, const char* text, size_t length) {
    if (element.present()) {
        CopyElement(out, element);
    } else {
        PutText(out, tag, text, length);
    }
}

size_t BuildResponseCommand(const CommandIndex& c, uint16_t status, bool dataSet, std::string_view instance,
                            std::vector<uint8_t>& buffer) {
    const uint16_t requestField = c.commandField.u16();
    // Some N-service requests name their target in the Requested UIDs, others in the Affected
    // ones; the response has only the Affected fields, so either source feeds them.
    const ElementRef& classUid = c.affectedSopClassUid.present() ? c.affectedSopClassUid : c.requestedSopClassUid;
    const ElementRef& instanceUid =
        c.affectedSopInstanceUid.present() ? c.affectedSopInstanceUid : c.requestedSopInstanceUid;

    vx::ByteWriter out(buffer);
    BeginPdu(out, c.contextId, kLastCommandFragment);
    const uint8_t groupLength[4] = {};  // filled in last
    PutElement(out, Tag(0x0000, 0x0000), groupLength);
    // Elements follow in ascending tag order, as DICOM requires; a new one must be put in its
    // place.
    PutElement(out, Tag(0x0000, 0x0002), classUid.value());
    PutU16(out, Tag(0x0000, 0x0100), uint16_t(requestField | kResponseBit));
    PutU16(out, Tag(0x0000, 0x0120), c.messageId.u16());
    PutU16(out, Tag(0x0000, 0x0800), dataSet ? kDataSetFollows : kNoDataSet);
    PutU16(out, Tag(0x0000, 0x0900), status);
    // An instance given by the handler wins over the one in the request.
    if (!instance.empty()) {
        PutUid(out, Tag(0x0000, 0x1000), instance);
    } else if (AlwaysNamesInstance(requestField) || instanceUid.present()) {
        PutElement(out, Tag(0x0000, 0x1000), instanceUid.value());
    }
    if (requestField == NEventReportRq && c.eventTypeId.present()) PutU16(out, Tag(0x0000, 0x1002), c.eventTypeId.u16());
    if (requestField == NActionRq) PutU16(out, Tag(0x0000, 0x1008), c.actionTypeId.u16());

    // Counts what follows the group length element, which ends at 24: a PDU of 124 bytes gives
    // 100.
    out.u32leAt(kGroupLengthValueAt, uint32_t(out.offset() - 24));
    return FinishPdu(out);
}

// A request of our own, so it carries a Message ID chosen by the caller, and neither the Message
// ID Being Responded To nor a Status.
size_t BuildEventReportCommand(uint8_t contextId, uint16_t messageId, std::string_view sopClass,
                               std::string_view instance, uint16_t eventTypeId, bool dataSet, std::vector<uint8_t>& buffer) {
    vx::ByteWriter out(buffer);
    BeginPdu(out, contextId, kLastCommandFragment);
    const uint8_t groupLength[4] = {};  // filled in last
    PutElement(out, Tag(0x0000, 0x0000), groupLength);
    PutUid(out, Tag(0x0000, 0x0002), sopClass);
    PutU16(out, Tag(0x0000, 0x0100), NEventReportRq);
    PutU16(out, Tag(0x0000, 0x0110), messageId);
    PutU16(out, Tag(0x0000, 0x0800), dataSet ? kDataSetFollows : kNoDataSet);
    PutUid(out, Tag(0x0000, 0x1000), instance);
    PutU16(out, Tag(0x0000, 0x1002), eventTypeId);
    out.u32leAt(kGroupLengthValueAt, uint32_t(out.offset() - 24));
    return FinishPdu(out);
}

void PutUid(vx::ByteWriter& out, uint32_t tag, std::string_view uid) {
    const uint8_t pad[1] = {0};
    out.u16le(uint16_t(tag >> 16));
    out.u16le(uint16_t(tag));
    // Rounded up to even, counting the null added below: 17 gives 18, and 18 stays 18.
    out.u32le(uint32_t((uid.size() + 1) / 2 * 2));
    out.text(uid.data(), uid.size());
    if (uid.size() % 2) out.bytes(pad);
}

// The response command, and its data set where it has one, in one write
// on the request's context, framed to the peer's limit.
void SendResponse(Connection& a, const Answer& answer) {
    const size_t dataSetLength = a.explicitVr ? InExplicitVr(a, answer.dataSetLength) : answer.dataSetLength;
    const size_t commandLength =
        BuildResponseCommand(a.commandIndex, answer.status, dataSetLength > 0, answer.instanceUid, a.responseCommand.data);
    if (a.handle->SendMessage({std::span<const uint8_t>(a.responseCommand.data).first(commandLength),
                               std::span<const uint8_t>(a.responseDataSet.data).first(dataSetLength)}))
        return;
    // A peer that sends requests and reads no answers is never silent, so
    // the idle timeout of its receives never ends it: its answer's send
    // timing out does. The socket is shut down, as an A-ABORT cannot reach
    // a peer that reads nothing.
    const bool unread = errno == EAGAIN || errno == EWOULDBLOCK;
    a.answerUnsent = true;
    // Comes after errno has been tested, since this call may change it.
    vx::ShutdownBoth(a.handle->transport().fd());
    if (unread) {
        const AssociationHandle::Accepted& accepted = a.handle->accepted();
        PostServiceEvent(AnswersUnread, 0, accepted.aeTitle + " (" + accepted.peer + ")");
    }
}

}  // namespace pvx
