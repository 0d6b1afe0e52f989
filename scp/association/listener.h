// The listener: one thread accepts connections on the configured ports (the
// plain one, and the TLS one when it is set up) and hands each to a
// connection thread of its own (connection_threads.h). Its start is known
// once it listens or has failed to, its stop once its sockets are closed:
// connections that reached a port before the stop are still served.
#pragma once

#include <cstdint>
#include <string>

namespace pvx {

// A bound socket for the port text on the listening address (every address,
// IPv6 and IPv4, unless one was set), not yet listening; -1 with errno set
// (EINVAL for a text that names no port) when there is none.
int BindPort(const char* port);

}  // namespace pvx
