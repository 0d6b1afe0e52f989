// N-EVENT-REPORTs of ours, queued to the outbox of their association (see
// AssociationHandle::QueueEventReport): a print worker or the printer watch
// never waits on a peer that reads slowly, a peer's association thread keeps
// answering its requests meanwhile, and one peer that stops reading holds
// up no other's reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "association_handle.h"

namespace pvx {

struct EventReport {
    std::weak_ptr<AssociationHandle> association;  // gone: nothing is sent
    uint8_t contextId = 0;
    std::string_view sopClass;
    std::string instance;
    uint16_t eventTypeId = 0;
    std::vector<uint8_t> dataSet;  // Implicit VR Little Endian; empty: none
    std::string about;             // what it tells, for the log line
};
void QueueEventReport(EventReport report);

}  // namespace pvx
