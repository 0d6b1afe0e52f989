// Sending P-DATA-TF PDUs within the length the peer said it takes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "transport.h"

namespace pvx {

// Sends the PDUs, each a P-DATA-TF holding one PDV as the message layer
// builds it, in one write. A PDU longer than `peerMaxLength` (its length
// field against the peer's Maximum Length; 0: no limit) goes as several,
// its PDV cut into fragments that keep the command bit and carry the last
// bit on the final one only, as PS3.8 Annex E frames a message.
bool SendPData(vx::Transport& transport, uint32_t peerMaxLength, std::initializer_list<std::span<const uint8_t>> pdus);

}  // namespace pvx
