// One thread per accepted connection: negotiation, the association's
// messages, then the close.
#pragma once

#include <memory>

#include "print_association.h"
#include "transport.h"

namespace pvx {

// The receive loop of an association: one P-DATA-TF PDU at a time, each
// message handed to the dispatcher on the context it came on, until the
// peer releases, aborts or goes. True when it ended with a release.
bool ServeAssociation(Association& association);
// A connection from its association request (whole by `associateBy`) to
// its close: what GetAllPdu does, for a connection whose time to associate
// began earlier (with its TLS handshake, say).
void ServeConnection(std::shared_ptr<vx::Transport> transport, vx::Deadline associateBy);

}  // namespace pvx
