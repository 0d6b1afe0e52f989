// The connections the service is serving: how many may be served at once,
// how long a peer may keep one waiting, and ending them all at exit.
#pragma once

#include "transport.h"

namespace pvx {

struct ConnectionTimeouts {
    int associateMilliseconds;  // from the connection to a complete A-ASSOCIATE-RQ
    int idleMilliseconds;       // without a byte from an associated peer
};
ConnectionTimeouts CurrentTimeouts();

// The slowest a PDU may come: the floor rate after the grace, judged
// over windows of a few seconds on the bytes seen.
vx::SocketReader::Floor TransferFloor();

// The deadline of the association request of a connection accepted now.
vx::Deadline AssociationDeadline();

// The connection of `socket` has an association: it no longer makes room
// for newcomers when the bound is reached.
void MarkAssociated(int socket);
// Its association did something other than C-ECHO: it is not idle.
void NoteWork(int socket);
// Forgets the connection; called before its socket is closed.
void ForgetConnection(int socket);

}  // namespace pvx
