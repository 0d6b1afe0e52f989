// The threads that serve the accepted connections: each is joined once it
// has ended, and at exit every connection is ended and its thread joined,
// so that no thread outlives the program's objects.
#pragma once

#include <cstddef>

#include <string>

#include "tls_socket.h"

namespace pvx {

// Starts a thread serving the admitted socket as GetAllPdu does, after a
// TLS handshake when `tls` is set (`peer`: its address as accepted, for the
// log); false (the socket untouched) when no thread can be made.
bool StartConnectionThread(int socket, vx::TlsServerPtr tls, std::string peer);
// Joins the threads whose connection has ended.
void JoinEndedConnectionThreads();
// Ends every connection and waits for its thread.
void EndConnectionThreads();

}  // namespace pvx
