// A request as its handler sees it: its command, its data set as read so
// far and a way to pull the rest on demand (so that Pixel Data is read
// once, into its final place), the association it came on, and where its
// response data set is built. Nothing else of the connection.
#pragma once

#include <cstdint>
#include <vector>

#include "association_handle.h"
#include "message_reader.h"
#include "pdu_transport.h"

namespace pvx {

class Request {
public:
    explicit Request(Connection& connection) : c_(connection) {}

    const CommandIndex& command() const { return c_.commandIndex; }
    // The data set received so far, fragments joined (Implicit VR).
    std::vector<uint8_t>& dataSet() { return c_.dataSet; }
    // It ended in another PDU or a broken connection: the request is not answered.
    bool interrupted() const { return c_.dataSetInterrupted; }
    // Appends the next PDU's fragments to the data set; false when none came.
    bool ReceiveMore() { return ReceiveMoreDataSet(c_); }
    // The next PDU's fragments, not appended (a value streamed to its own
    // place); false when the data set has ended.
    bool ReceiveFragments(std::vector<Pdv>& fragments) { return ReceiveDataSetPdu(c_, fragments); }
    // Reads and drops the rest of the data set.
    void Drain() { DrainDataSet(c_); }

    const AssociationHandle& association() const { return *c_.handle; }
    // The association as a thread that outlives the request holds it (to
    // tell its SCU what became of a film, say).
    std::weak_ptr<AssociationHandle> heldAssociation() const { return c_.handle; }
    // The response data set PDU is built here (see BeginPdu); its length goes in the Answer.
    std::vector<uint8_t>& response() { return c_.responseDataSet.data; }

private:
    Connection& c_;
};

}  // namespace pvx
