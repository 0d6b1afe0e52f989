// One thread per accepted connection: negotiation, the association's
// messages, then the close.
#pragma once

#include <memory>

#include "association_service.h"
#include "transport.h"

namespace pvx {

// How the receive loop of an association ended.
enum class AssociationEnd { Released, TimedOut, Dropped };
// The receive loop of an association: one P-DATA-TF PDU at a time, each
// message handed to the session on the context it came on, until the peer
// releases, aborts or goes, a message breaks the protocol (A-ABORT) or a
// data set is cut off.
AssociationEnd ServeMessages(ServiceSession& session);
// A connection from its association request (whole by `associateBy`) to
// its close: what GetAllPdu does, for a connection whose time to associate
// began earlier (with its TLS handshake, say).
void ServeConnection(std::shared_ptr<vx::Transport> transport, vx::Deadline associateBy);

}  // namespace pvx
