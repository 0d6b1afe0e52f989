// Reading a DIMSE message: its command set, and its data set over as many
// PDUs as it takes, read into Implicit VR on an Explicit VR context.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dimse_elements.h"
#include "pdu_transport.h"

namespace pvx {

// Largest data set kept whole in memory, Pixel Data apart.
constexpr size_t kMaxDataSetLength = 16 * 1024 * 1024;

// Largest command set taken; a longer one is cut there.
constexpr size_t kMaxCommandSetLength = 64 * 1024;

// Indexes the command that begins in commandPdu, reading the PDUs of its
// further fragments, and starts the request's data set with any data
// fragments that came after it. False (request dropped) for a body below
// 12 bytes, a command cut off, or fragments that break the protocol
// (another context, data before the command's end: protocolError is set).
bool IndexCommandSet(Connection& a);

// Reads the next PDU of a message into `buffer`; false when the connection
// broke or another kind of PDU came (left pending for the receive loop).
bool ReceiveContinuationPdu(Connection& a, GrowableBuffer& buffer);

// Reads the next PDU of the current data set; its data fragments are given
// back. False, with the data set marked complete, when the data set has
// ended, the connection broke or another kind of PDU came (left pending).
bool ReceiveDataSetPdu(Connection& a, std::vector<Pdv>& fragments);
// Appends the next PDU's fragments to a.dataSet; false when none came.
bool ReceiveMoreDataSet(Connection& a);
// Reads the data set to its last fragment, kept whole up to kMaxDataSetLength.
void ReadWholeDataSet(Connection& a);
// Reads and drops what is left of the data set, so the next PDU is a command.
void DrainDataSet(Connection& a);

// The attributes an N-GET asks for among the `known` ones: its Attribute
// Identifier List, all of them when absent or empty. False when the list
// names one not known (answered with the warning 0x0107).
bool AskedAttributes(const CommandIndex& c, std::span<const uint32_t> known, std::span<bool> wanted);

// Length of an undefined-length sequence value starting at its first item,
// up to and including its sequence delimitation item; 0 when there is none.
uint32_t MeasureUndefinedSequence(std::span<const uint8_t> value);

}  // namespace pvx
