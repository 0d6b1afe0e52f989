// Writing response PDUs: the P-DATA-TF frame of one PDV, the elements in
// it, and the response command of every answered request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_io.h"
#include "print_association.h"

namespace pvx {

// The fixed instance UIDs given to every film session and film box.
inline constexpr char kFilmSessionUid[] = "888.1.20130606.8.1";
inline constexpr char kFilmBoxUid[] = "888.2.20130606.8.2";

constexpr uint8_t kLastCommandFragment = 0x03;
constexpr uint8_t kLastDataSetFragment = 0x02;

// Starts a P-DATA-TF PDU holding one PDV; FinishPdu fills in the lengths
// and gives the number of bytes to send.
void BeginPdu(vx::ByteWriter& out, uint8_t contextId, uint8_t control);
size_t FinishPdu(vx::ByteWriter& out);

void PutElement(vx::ByteWriter& out, uint32_t tag, std::span<const uint8_t> value);
void PutText(vx::ByteWriter& out, uint32_t tag, const char* text, size_t length);
void PutU16(vx::ByteWriter& out, uint32_t tag, uint16_t value);
// An element as received: header and value bytes unchanged.
void CopyElement(vx::ByteWriter& out, const ElementRef& element);
void CopyIfPresent(vx::ByteWriter& out, const ElementRef& element);
// Copies the element when the request had it, else writes the default text.
void CopyOrDefault(vx::ByteWriter& out, const ElementRef& element, uint32_t tag, const char* text, size_t length);

// Status values of PS3.7 Annex C that this service answers with.
constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusSopClassNotSupported = 0x0122;
constexpr uint16_t kStatusUnrecognizedOperation = 0x0211;

// The response command of the current request into `out`, with its status;
// its length. A Success of N-GET or N-CREATE announces a data set.
size_t BuildResponseCommand(const Association& a, uint16_t status, std::vector<uint8_t>& out);

// A data set PDU without elements: the 12-byte frame alone.
size_t BuildEmptyDataSet(const Association& a, std::vector<uint8_t>& out);

}  // namespace pvx
