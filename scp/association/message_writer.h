// Writing DIMSE messages: the P-DATA-TF frame of one PDV, the elements in
// it, the response command of every answered request and the command of a
// request of ours (an N-EVENT-REPORT), and the statuses answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_io.h"
#include "dimse_elements.h"

namespace pvx {

constexpr uint8_t kLastCommandFragment = 0x03;
constexpr uint8_t kLastDataSetFragment = 0x02;

// Starts a P-DATA-TF PDU holding one PDV; FinishPdu fills in the lengths
// and gives the number of bytes to send.
void BeginPdu(vx::ByteWriter& out, uint8_t contextId, uint8_t control);
size_t FinishPdu(vx::ByteWriter& out);

void PutElement(vx::ByteWriter& out, uint32_t tag, std::span<const uint8_t> value);
void PutText(vx::ByteWriter& out, uint32_t tag, const char* text, size_t length);
// A text value of ours, padded with a blank to the even length DICOM values have.
void PutPaddedText(vx::ByteWriter& out, uint32_t tag, std::string_view text);
void PutU16(vx::ByteWriter& out, uint32_t tag, uint16_t value);
// A UID, padded to even length with a NUL.
void PutUid(vx::ByteWriter& out, uint32_t tag, std::string_view uid);
// A sequence of undefined length: its start, its items (each of undefined
// length: start, elements, end; or one reference: Referenced SOP Class and
// Instance UIDs), its end.
void PutSequenceStart(vx::ByteWriter& out, uint32_t tag);
void PutItemStart(vx::ByteWriter& out);
void PutItemEnd(vx::ByteWriter& out);
void PutReference(vx::ByteWriter& out, std::string_view sopClass, std::string_view instance);
void PutSequenceEnd(vx::ByteWriter& out);
// An element as received: header and value bytes unchanged.
void CopyElement(vx::ByteWriter& out, const ElementRef& element);
void CopyIfPresent(vx::ByteWriter& out, const ElementRef& element);
// Copies the element when the request had it, else writes the default text.
void CopyOrDefault(vx::ByteWriter& out, const ElementRef& element, uint32_t tag, const char* text, size_t length);

// Status values of PS3.4 and PS3.7 Annex C that this service answers with.
constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusInvalidAttributeValue = 0x0106;
constexpr uint16_t kStatusAttributeListError = 0x0107;   // a warning: some attributes asked for are unknown
constexpr uint16_t kStatusProcessingFailure = 0x0110;
constexpr uint16_t kStatusDuplicateInstance = 0x0111;
constexpr uint16_t kStatusNoSuchInstance = 0x0112;
constexpr uint16_t kStatusValueOutOfRange = 0x0116;    // a warning: a value replaced by the one used
constexpr uint16_t kStatusInvalidObjectInstance = 0x0117;
constexpr uint16_t kStatusMissingAttribute = 0x0120;
constexpr uint16_t kStatusNoSuchAction = 0x0123;
constexpr uint16_t kStatusResourceLimitation = 0x0213;
constexpr uint16_t kStatusSopClassNotSupported = 0x0122;
constexpr uint16_t kStatusUnrecognizedOperation = 0x0211;
constexpr uint16_t kStatusDensityOutOfRange = 0xB605;  // a warning: a density outside the printer's range, its end used
constexpr uint16_t kStatusImageDemagnified = 0xB604;    // a warning: an image larger than its box, printed to fit it
constexpr uint16_t kStatusEmptyFilmBox = 0xB603;        // a warning: a film box without images, no page printed
constexpr uint16_t kStatusNoFilmBoxes = 0xC600;         // a film session without film boxes
constexpr uint16_t kStatusPrintQueueFull = 0xC602;      // the film could not be handed to a print job
constexpr uint16_t kStatusImageMemoryFull = 0xC605;     // no memory left to keep the image

// What a handler answers: the status, the instance the response names
// when not the request's, and the length of the response data set PDU it
// built (0: none).
struct Answer {
    uint16_t status = kStatusSuccess;
    std::string instanceUid;
    size_t dataSetLength = 0;
};
inline Answer Answered(uint16_t status) { return {status, {}, 0}; }

// The response command of the request `c` into `out`, with its status;
// its length. `dataSet`: a data set follows. `instance`, when not empty,
// is the instance the response names instead of the request's.
size_t BuildResponseCommand(const CommandIndex& c, uint16_t status, bool dataSet, std::string_view instance,
                            std::vector<uint8_t>& out);
struct Connection;
// The response to the connection's current request: its command, and the
// data set the handler built in responseDataSet (written again in Explicit
// VR on a context that speaks it), in one write framed to the peer's limit.
void SendResponse(Connection& a, const Answer& answer);

// The command of an N-EVENT-REPORT-RQ of ours into `out`; its length.
size_t BuildEventReportCommand(uint8_t contextId, uint16_t messageId, std::string_view sopClass,
                               std::string_view instance, uint16_t eventTypeId, bool dataSet, std::vector<uint8_t>& out);

}  // namespace pvx
