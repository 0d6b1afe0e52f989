// A TLS session on a connection's socket, as transport.cpp drives it. Its
// calls may come from two threads (one reading, one sending): each call
// into OpenSSL is made under the session's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "transport.h"

namespace vx {

std::unique_ptr<TlsSession, EndSession> HandshakeTls(int fd, const TlsServerPtr& server, Deadline deadline,
                                                     std::string& error);
// As Transport::ReceiveSome.
long TlsReceive(TlsSession& session, uint8_t* data, size_t size);
// Every byte sent, or false (the peer stopped reading for longer than the
// socket's send timeout, say).
bool TlsSend(TlsSession& session, std::span<const uint8_t> bytes);
bool TlsPending(TlsSession& session);
std::string TlsSubject(const TlsSession& session);

}  // namespace vx
