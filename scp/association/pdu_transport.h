// The DICOM upper layer as this service speaks it: PDU headers, exact
// receives, growable buffers and the record of one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "association_handle.h"
#include "dimse_elements.h"
#include "explicit_vr.h"
#include "image_memory.h"
#include "transport.h"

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

// An owned byte block, reused from one PDU to the next. What it holds
// counts in the memory bound of all associations, so that peers sending
// large PDUs cannot take the memory the films need.
struct GrowableBuffer {
    std::vector<uint8_t> data;
    ImageMemoryGrant memory;  // the block's capacity
    std::span<uint8_t> bytes() { return data; }
};
// Gives `size` bytes, the first ones kept; false, and the buffer emptied,
// when neither the bound nor the machine has room for them.
bool ResizeBuffer(GrowableBuffer& buffer, size_t size);

// The upper layer's side of one association, owned by its connection
// thread: the association's handle (its transport and what was
// negotiated), shared with whoever may send on it, and the PDU buffers. It
// knows nothing of the services carried over it.
struct Connection {
    std::shared_ptr<AssociationHandle> handle;
    vx::SocketReader reader;         // every receive of the association goes through it
    GrowableBuffer commandPdu;       // body of the last command PDU
    GrowableBuffer responseCommand;  // the response command PDU being assembled
    GrowableBuffer dataSetPdu;       // body of the last data set PDU
    GrowableBuffer responseDataSet;  // a response data set PDU being assembled
    PduHeader pduHeader;
    // A PDU whose header was read while a data set was expected, left for
    // the receive loop (an A-RELEASE-RQ, say); its body is still unread.
    std::optional<PduHeader> pendingHeader;
    // A fragment broke the rules of P-DATA (another context within one
    // message, say): the association is aborted.
    bool protocolError = false;
    // An answer could not be sent: the peer read nothing for the whole send
    // timeout (the idle timeout), or the connection failed. The association ends.
    bool answerUnsent = false;
    // The request's data set ended in another PDU or a broken connection
    // instead of its last fragment: the request is not answered.
    bool dataSetInterrupted = false;

    // The message being read (see message_reader.h).
    std::vector<uint8_t> commandSet;  // the current request's command set, fragments joined
    CommandIndex commandIndex;
    // The current request came on a context that speaks Explicit VR: its
    // data set is read into Implicit VR as it arrives (see explicit_vr.h),
    // and the response data set is written back in Explicit VR.
    bool explicitVr = false;
    ExplicitReading explicitReading;
    std::vector<uint8_t> implicitFragments;  // the current PDU's data fragments, read into Implicit VR
    // The current request's data set as received so far, fragments joined,
    // and whether its last fragment has arrived. Its capacity counts in the
    // memory bound; a data set the bound has no room for is read to its end
    // and not kept (the request is answered 0xC605).
    std::vector<uint8_t> dataSet;
    ImageMemoryGrant dataSetMemory;
    bool dataSetOverBound = false;
    bool dataSetComplete = true;
};
// Buffers of 4096 zero bytes each and a read-ahead buffer on the socket;
// false when they cannot be allocated.
bool OpenConnection(Connection& connection, std::shared_ptr<AssociationHandle> handle);

// n when all n bytes arrived, 0 when the peer closed first, -1 on an error;
// n itself for n <= 0.
long ReceiveExactly(uint8_t* buffer, vx::SocketReader& socket, long n);
// Six bytes, a type from 1 to 7, the length turned to host order.
bool ReceivePduHeader(PduHeader& header, vx::SocketReader& socket);

// Receives n bytes into the buffer, which grows with what has arrived, so
// that a length announced and never sent costs no memory.
enum class Receipt { Whole, Cut, NoMemory };
Receipt ReceiveGrowing(GrowableBuffer& buffer, vx::SocketReader& socket, uint32_t n);

// Receives the body of a P-DATA-TF PDU whose header was just read into the
// buffer, sized to its length. A length above kMaxDataPduLength is refused
// with an A-ABORT before anything is allocated, and so is one the memory
// bound has no room for, with a log line.
bool ReceiveDataPduBody(vx::SocketReader& socket, const PduHeader& header, GrowableBuffer& buffer);

// Reads the body of an A-RELEASE-RQ whose header was just read and answers
// it with an A-RELEASE-RP.
bool AnswerRelease(vx::SocketReader& socket, const PduHeader& header);
// The peer's address for the log: "host:port", or "unknown".
std::string PeerAddress(int socket);

// A-ABORT from the service provider: for a PDU that cannot be held, or for
// a peer that stayed silent too long.
constexpr uint8_t kAbortReasonNotSpecified = 0;
constexpr uint8_t kAbortInvalidPduParameter = 6;
void SendAbort(vx::Transport& transport, uint8_t reason);
// A-ASSOCIATE-RJ with its result, source and reason (PS3.8 9.3.4).
void SendReject(vx::Transport& transport, uint8_t result, uint8_t source, uint8_t reason);

}  // namespace pvx
