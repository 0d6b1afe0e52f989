// The verification service: one C-ECHO answered on a verification association.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pvx {

// How long a verification association waits for the peer's release request
// after its answer.
constexpr int kReleaseWaitMilliseconds = 30000;

// The parts of a C-ECHO request, taken by position from the command set:
// group length, affected SOP class UID, command field, message ID, data set type.
struct EchoRequestView {
    std::span<const uint8_t> affectedSopClassUid;
    std::span<const uint8_t> messageId;  // its first two bytes
    uint16_t dataSetType = 0;
};

// The view of a P-DATA-TF body, or nothing when its elements run past its end.
std::optional<EchoRequestView> ReadEchoRequest(std::span<const uint8_t> body);

// Writes the C-ECHO response PDU into the buffer and gives its length, or 0
// when it would not fit. A verification association answers on context 1.
size_t BuildEchoResponse(const EchoRequestView& request, std::span<uint8_t> buffer, uint8_t contextId = 1);

void ServeEchoAssociation(int socket, int printerIndex);

}  // namespace pvx
