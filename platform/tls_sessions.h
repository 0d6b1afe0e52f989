// The TLS sessions of sockets, as socket_io.cpp reaches them: a socket
// without one gives nothing, and its call goes to the system as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vx::tls_sessions {

// The byte count, 0 once the peer has closed, -1 on an error (errno EAGAIN
// when no whole record has come yet: the socket does not block).
std::optional<long> Receive(int fd, uint8_t* data, size_t size);
// Every byte sent, or false (the peer stopped reading for longer than the
// socket's send timeout, say).
std::optional<bool> Send(int fd, std::span<const uint8_t> bytes);
// Bytes already decrypted and waiting to be read.
bool Pending(int fd);

}  // namespace vx::tls_sessions
