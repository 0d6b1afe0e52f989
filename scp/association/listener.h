// The listener: one thread accepts connections on the configured port and
// hands each to a connection thread of its own (connection_threads.h).
// Its start is known once it listens or has failed to, its stop once its
// socket is closed: connections that reached the port before the stop are
// still served.
#pragma once

#include <cstdint>

namespace pvx {

// A bound socket for the port text, not yet listening; -1 with errno set
// (EINVAL for a text that names no port) when there is none.
int BindPort(const char* port);

}  // namespace pvx
