#include "event_reports.h"

namespace pvx {

void QueueEventReport(EventReport report) {
    const std::shared_ptr<AssociationHandle> association = report.association.lock();
    if (!association) return;  // its association ended: the SCU asks with N-GET if it wants to know
    association->QueueEventReport(std::move(report.report));
}

}  // namespace pvx
