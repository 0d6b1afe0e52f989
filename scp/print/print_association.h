// The record of one print association: what the upper layer keeps of the
// connection, and on top of it the message being read and the print
// session's state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "explicit_vr.h"
#include "pdu_transport.h"
#include "print_state.h"

namespace pvx {

// An association as the print service serves it: its connection, the
// message being read, and the print session's state.
struct Association : Connection {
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
    PrintObjects objects;
    PixelBuffer pixels;  // the Pixel Data of the image being read
    std::vector<uint8_t> commandSet;  // the current request's command set, fragments joined
    CommandIndex commandIndex;
    uint8_t colorPrint = 0;
    // Films printed as the modality asked (its called AE title says so).
    bool filmAsRequested = false;
    // Shared with the print workers; the association's events go through it.
    std::shared_ptr<PrintHandOff> printing;
};
// The connection opened (see OpenConnection) and the session's hand-off to
// the print workers made; false when memory is lacking.
bool ConstructAssociation(Association& association, std::shared_ptr<AssociationHandle> handle);
// A root of UIDs of its own for each association.
std::string NewUidRoot();

}  // namespace pvx
