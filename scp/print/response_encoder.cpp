/*
 * Encodes DIMSE-N responses, one PDV to a P-DATA-TF PDU. BeginPdu writes the header with zero
 * lengths, the element writers append behind it, and FinishPdu patches the lengths in, so the
 * calls must keep that order. The response command is derived from the request fields indexed in
 * the association.
 */
#include "response_encoder.h"

#include <cstring>

#include "dimse_elements.h"

namespace pvx {
namespace {

// Counted from the start of the buffer, so a PDU has to begin at offset 0. The group length value
// sits behind the 12 header bytes and its own 8 bytes of tag and length.
constexpr size_t kPduLengthAt = 2;
constexpr size_t kPdvLengthAt = 6;
constexpr size_t kGroupLengthValueAt = 20;

struct ResponseShape {
    uint16_t field;
    bool affectedClass;  // class UID from the request's Affected SOP Class UID, else the Requested one
    uint16_t dataSetType;
};

// Each response field is the request's with the top bit set. On false the shape is left unfilled
// and must not be read.
bool ResponseFor(uint16_t requestField, ResponseShape& shape) {
    switch (requestField) {
    case NEventReportRq: shape = {0x8100, true, kNoDataSet}; return true;
    case NGetRq: shape = {0x8110, false, kDataSetFollows}; return true;
    case NSetRq: shape = {0x8120, false, kNoDataSet}; return true;
    case NActionRq: shape = {0x8130, false, kNoDataSet}; return true;
    case NCreateRq: shape = {0x8140, true, kDataSetFollows}; return true;
    case NDeleteRq: shape = {0x8150, false, kNoDataSet}; return true;
    default: return false;
    }
}

std::span<const uint8_t> TextBytes(const char* text) {
    return {reinterpret_cast<const uint8_t*>(text), std::strlen(text)};
}

}  // namespace

void BeginPdu(vx::ByteWriter& out, uint8_t contextId, uint8_t control) {
    out.u8(PDataTf);
    out.u8(0);
    out.u32be(0);  // PDU length, filled in last
    out.u32be(0);  // PDV item length, filled in last
    out.u8(contextId);
    out.u8(control);
}

// The PDU length leaves out the 6 bytes up to its own end, the PDV length 4 more: a 112 byte PDU
// gets 106 and 102. Returns 0 if the writer failed.
size_t FinishPdu(vx::ByteWriter& out) {
    const uint32_t n = uint32_t(out.offset() - 6);
    out.u32beAt(kPduLengthAt, n);
    out.u32beAt(kPdvLengthAt, n - 4);
    return out.ok() ? out.offset() : 0;
}

// Implicit VR little endian: group, element, 32-bit length, value. Nothing is padded here, so the
// caller passes a value of even length.
void PutElement(vx::ByteWriter& out, uint32_t tag, std::span<const uint8_t> value) {
    out.u16le(uint16_t(tag >> 16));
    out.u16le(uint16_t(tag));
    out.u32le(uint32_t(value.size()));
    out.bytes(value);
}

void PutText(vx::ByteWriter& out, uint32_t tag, const char* text, size_t length) {
    PutElement(out, tag, {reinterpret_cast<const uint8_t*>(text), length});
}

void PutU16(vx::ByteWriter& out, uint32_t tag, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    PutElement(out, tag, bytes);
}

// The bytes carry the element's own tag and length, so no header is written.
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

// Returns 0, with the buffer untouched, for a request it has no response to. Elements go out in
// ascending tag order, as DICOM requires.
size_t BuildResponseCommand(const Association& a, std::vector<uint8_t>& buffer) {
    const CommandIndex& c = a.commandIndex;
    const uint16_t requestField = c.commandField.u16();
    ResponseShape shape;
    if (!ResponseFor(requestField, shape)) return 0;

    vx::ByteWriter out(buffer);
    BeginPdu(out, c.contextId, kLastCommandFragment);
    const uint8_t groupLength[4] = {};  // filled in last
    PutElement(out, Tag(0x0000, 0x0000), groupLength);
    PutElement(out, Tag(0x0000, 0x0002), (shape.affectedClass ? c.affectedSopClassUid : c.requestedSopClassUid).value());
    PutU16(out, Tag(0x0000, 0x0100), shape.field);
    PutU16(out, Tag(0x0000, 0x0120), c.messageId.u16());
    PutU16(out, Tag(0x0000, 0x0800), shape.dataSetType);
    PutU16(out, Tag(0x0000, 0x0900), 0x0000);  // Success, always

    std::span<const uint8_t> instance = shape.affectedClass ? c.affectedSopInstanceUid.value()
                                                            : c.requestedSopInstanceUid.value();
    if (requestField == NCreateRq) {
        // Every film session and film box gets its fixed UID, whatever the SCU proposed.
        if (IsClass(c.affectedSopClassUid, kFilmSessionClass)) instance = TextBytes(kFilmSessionUid);
        if (IsClass(c.affectedSopClassUid, kFilmBoxClass)) instance = TextBytes(kFilmBoxUid);
    }
    PutElement(out, Tag(0x0000, 0x1000), instance);
    if (requestField == NEventReportRq) PutU16(out, Tag(0x0000, 0x1002), c.eventTypeId.u16());
    if (requestField == NActionRq) PutU16(out, Tag(0x0000, 0x1008), c.actionTypeId.u16());

    // Counts what follows the group length element, which ends at byte 24: with 124 bytes written
    // the value is 100.
    out.u32leAt(kGroupLengthValueAt, uint32_t(out.offset() - 24));
    return FinishPdu(out);
}

// A header with no elements: 12 bytes, PDU length 6, PDV length 2.
size_t BuildEmptyDataSet(const Association& a, std::vector<uint8_t>& buffer) {
    vx::ByteWriter out(buffer);
    BeginPdu(out, a.commandIndex.contextId, kLastDataSetFragment);
    return FinishPdu(out);
}

}  // namespace pvx
