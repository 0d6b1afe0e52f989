// The DICOM upper layer as this service speaks it: PDU headers, exact
// receives, growable buffers and the per-connection record of a print
// association.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace pvx {

enum PduType : uint8_t {
    AssociateRq = 1,
    AssociateAc = 2,
    AssociateRj = 3,
    PDataTf = 4,
    ReleaseRq = 5,
    ReleaseRp = 6,
    Abort = 7,
};

// Limits on lengths announced by the peer, checked before anything is allocated.
// We announce 16384 as our maximum PDU length; peers that send larger data
// PDUs are still served up to this bound.
constexpr uint32_t kMaxAssociateRqLength = 256 * 1024;
constexpr uint32_t kMaxDataPduLength = 16 * 1024 * 1024;
constexpr uint32_t kMaxReleaseRqLength = 64;
constexpr uint32_t kAnnouncedMaxPduLength = 16384;

struct PduHeader {
    uint8_t pduType = 0;
    uint8_t reserved = 0;
    uint32_t pduLength = 0;  // host order once read
};

// An owned, zero-filled byte block; resizing never carries content over.
struct GrowableBuffer {
    std::unique_ptr<uint8_t[]> data;
    uint32_t capacity = 0;
    std::span<uint8_t> bytes() const { return {data.get(), capacity}; }
};
bool ResizeBuffer(GrowableBuffer& buffer, uint32_t size);

// The state of one print association, owned by its connection thread.
struct Association {
    int connectionSocket = -1;
    GrowableBuffer commandPdu;
    GrowableBuffer responseCommand;
    GrowableBuffer dataSetPdu;
    GrowableBuffer responseDataSet;
    PduHeader pduHeader;
    uint8_t colorPrint = 0;
};
// Buffers of 4096 zero bytes each; false when they cannot be allocated.
bool ConstructAssociation(Association& association, int socket);

// n when all n bytes arrived, 0 when the peer closed first, -1 on an error;
// n itself for n <= 0.
long ReceiveExactly(uint8_t* buffer, int socket, long n);
// Six bytes, a type from 1 to 7, the length turned to host order.
bool ReceivePduHeader(PduHeader& header, int socket);

// Receives the body of a P-DATA-TF PDU whose header was just read into the
// buffer, resized to its length. A length above kMaxDataPduLength is refused
// with an A-ABORT before anything is allocated.
bool ReceiveDataPduBody(int socket, const PduHeader& header, GrowableBuffer& buffer);

// Reads the body of an A-RELEASE-RQ whose header was just read and answers
// it with an A-RELEASE-RP.
bool AnswerRelease(int socket, const PduHeader& header);
// A-ABORT from the service provider for a PDU that cannot be held.
void SendAbortInvalidPdu(int socket);

}  // namespace pvx
