// Reading an A-ASSOCIATE-RQ and answering it: an A-ASSOCIATE-AC with one
// answer per presentation context, or an A-ASSOCIATE-RJ that says why.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "palisandervox.h"
#include "presentation_contexts.h"
#include "transport.h"

namespace pvx {

// Identifies this implementation to peers (PS3.7 Annex D).
inline constexpr char kImplementationClassUid[] = "2.25.95334774577912261830189253869197614823";
inline constexpr char kImplementationVersionName[] = "VELMORA_" VELMORA_RELEASE;

struct NegotiationResult {
    bool accepted = false;  // an A-ASSOCIATE-AC was sent
    bool rejected = false;  // an A-ASSOCIATE-RJ was sent
    int printerIndex = -1;
    PrinterEntry printer{};  // the entry as it was when the association was accepted
    std::vector<PresentationContext> contexts;  // as answered, in request order
    // The longest P-DATA-TF the peer takes (its PDU length field); 0: no limit.
    uint32_t peerMaxPduLength = 0;
    // Who it is, for the audit lines of its films: calling and called AE
    // titles, address, and the subject of its TLS certificate.
    std::string peer;
    std::string callingAeTitle;
};

// What a request asks for, read from its body (the bytes after the PDU header).
struct AssociationRequest {
    std::string calledAeTitle, callingAeTitle;  // as sent, trailing blanks removed
    std::vector<PresentationContext> contexts;  // answers to its context items, in order
    size_t contextItems = 0;
    uint32_t maxPduLength = 0;  // its Maximum Length sub-item; 0 when absent
};
AssociationRequest ReadAssociationRequest(std::span<const uint8_t> body);

// Reads the request from the socket, which must be whole by the deadline,
// answers it and says what was agreed.
NegotiationResult NegotiateAssociation(vx::Transport& transport, vx::Deadline deadline);

// The A-ASSOCIATE-AC for a request body and the answers to its presentation
// contexts, in request order; every context gets its item, accepted or not.
std::vector<uint8_t> BuildAssociateAccept(std::span<const uint8_t> body, const std::vector<PresentationContext>& contexts);

}  // namespace pvx
