// One thread per accepted connection: negotiation, then a verification or a
// print association, then the close.
#pragma once

#include "pdu_transport.h"

namespace pvx {

// The receive loop of a print association: one P-DATA-TF PDU at a time,
// each handed to the command dispatcher, until the association ends.
void ServePrintAssociation(Association& association, int printerIndex);

}  // namespace pvx
