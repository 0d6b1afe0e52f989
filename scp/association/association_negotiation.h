// Reading an A-ASSOCIATE-RQ and answering it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "palisandervox.h"

namespace pvx {

enum class AbstractSyntax { Unsupported, GrayscalePrint, ColorPrint, Verification };

struct ContextCheck {
    AbstractSyntax syntax = AbstractSyntax::Unsupported;
    uint8_t id = 0;
};

struct NegotiationResult {
    bool accepted = false;  // an A-ASSOCIATE-AC was sent
    int printerIndex = -1;
    PrinterEntry printer{};  // the entry as it was when the association was accepted
    bool echo = false;      // verification association
    bool color = false;     // color print association
};

// Reads the request from the socket, answers it and says what was agreed.
NegotiationResult NegotiateAssociation(int socket);

// A presentation context item (from its type byte on): which accepted
// abstract syntax it proposes, and its ID.
ContextCheck IsSupportedAbstractSyntax(std::span<const uint8_t> item);

// The A-ASSOCIATE-AC for a request body and the checks of its presentation
// contexts, in request order; every context gets its item, accepted or not.
std::vector<uint8_t> BuildAssociateAccept(std::span<const uint8_t> body, const std::vector<ContextCheck>& contexts);

// The presentation context items of a request body, in order.
std::vector<std::span<const uint8_t>> PresentationContextItems(std::span<const uint8_t> body);

}  // namespace pvx
