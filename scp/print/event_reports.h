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
    AssociationHandle::QueuedReport report;
};
void QueueEventReport(EventReport report);

}  // namespace pvx
