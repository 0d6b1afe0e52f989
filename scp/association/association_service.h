// The service carried over the associations, as the upper layer sees it:
// it is handed each accepted association and its messages one by one; the
// upper layer knows nothing else of it. Printing registers itself here
// (print_service.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "association_handle.h"
#include "pdu_transport.h"

namespace pvx {

// The service's side of one accepted association; what the association
// held is let go with it.
class ServiceSession {
public:
    virtual ~ServiceSession() = default;
    // The association's connection, read by the receive loop.
    virtual Connection& connection() = 0;
    // Handles the message whose first PDU is in connection().commandPdu,
    // reading the rest of it (see Connection).
    virtual void HandleMessage() = 0;
    // Posts an event of the association after those its session gave before.
    virtual void Post(uint16_t code, uint32_t value, std::string text = {}) = 0;
};

struct AssociationService {
    // The abstract syntaxes it serves, Verification aside (the upper layer's own).
    std::span<const AbstractSyntax> syntaxes;
    // The session of an association just accepted; nothing when memory is lacking.
    std::unique_ptr<ServiceSession> (*open)(std::shared_ptr<AssociationHandle> handle) = nullptr;
    // At exit, once every connection has ended: the service's work in hand is finished.
    void (*finish)() = nullptr;
};
// The service's registration, made once as the library is loaded.
void SetAssociationService(const AssociationService& service);
const AssociationService& RegisteredService();

}  // namespace pvx
