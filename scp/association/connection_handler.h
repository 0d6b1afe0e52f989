// One thread per accepted connection: negotiation, the association's
// messages, then the close.
#pragma once

#include "print_association.h"

namespace pvx {

// The receive loop of an association: one P-DATA-TF PDU at a time, each
// message handed to the dispatcher on the context it came on, until the
// peer releases, aborts or goes.
void ServeAssociation(Association& association, int printerIndex);

}  // namespace pvx
