// The record of one print association: what the upper layer keeps of the
// connection and its messages, and on top of it the print session's state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dimse_request.h"
#include "pdu_transport.h"
#include "print_state.h"

namespace pvx {

struct PrinterOffer;

// What the print service keeps of one association between its requests:
// the handlers change it.
struct PrintSession {
    PrintObjects objects;
    PixelBuffer pixels;  // the Pixel Data of the image being read
    uint8_t colorPrint = 0;
    // Films printed as the modality asked (its called AE title says so).
    bool filmAsRequested = false;
    // Shared with the print workers; the association's events go through it.
    std::shared_ptr<PrintHandOff> printing;
    // The print jobs the current request made, told of once it is answered.
    std::vector<std::string> newJobs;
    // What its printer offers, read when its first film box asks.
    std::shared_ptr<const PrinterOffer> printerOffer;
};

// An association as the print service serves it: its connection (the
// upper layer's, with the message being read) and its print session.
struct Association {
    Connection connection;
    PrintSession session;
};
// The connection opened (see OpenConnection) and the session's hand-off to
// the print workers made; false when memory is lacking.
bool ConstructAssociation(Association& association, std::shared_ptr<AssociationHandle> handle);
// A root of UIDs of its own for each association.
std::string NewUidRoot();

}  // namespace pvx
