// N-EVENT-REPORTs of ours, sent on their associations by a thread of their
// own in the order they were queued: a print worker or the printer watch
// never waits on a peer that reads slowly, and a peer's association thread
// keeps answering its requests meanwhile.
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
