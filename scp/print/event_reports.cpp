#include "event_reports.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "palisandervox.h"
#include "printer_table.h"

namespace pvx {
namespace {

// Reports waiting beyond this many (peers that stopped reading, a printer
// that flaps) are dropped, oldest first: the SCU can still ask with N-GET.
constexpr size_t kMostWaiting = 4096;

struct Reports {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<EventReport> waiting;
    bool started = false;
};
Reports& reports = *new Reports;  // lives as long as the process, as its thread

void Send(EventReport& report) {
    const std::shared_ptr<AssociationHandle> association = report.association.lock();
    if (!association) return;  // its association ended: the SCU asks with N-GET if it wants to know
    if (association->SendEventReport(report.contextId, report.sopClass, report.instance, report.eventTypeId,
                                     report.dataSet) != 0)
        PostServiceEvent(EventReportSent, report.eventTypeId, association->accepted().aeTitle + ": " + report.about);
}

void Run() {
    pthread_setname_np(pthread_self(), "event-reports");
    std::unique_lock lock(reports.lock);
    for (;;) {
        reports.changed.wait(lock, [] { return !reports.waiting.empty(); });
        EventReport report = std::move(reports.waiting.front());
        reports.waiting.pop_front();
        lock.unlock();
        Send(report);
        lock.lock();
    }
}

}  // namespace

void QueueEventReport(EventReport report) {
    std::lock_guard guard(reports.lock);
    if (!reports.started) {
        try {
            std::thread(Run).detach();
        } catch (const std::system_error&) {
            return;  // no thread to send with: the SCU can still ask with N-GET
        }
        reports.started = true;
    }
    if (reports.waiting.size() == kMostWaiting) reports.waiting.pop_front();
    reports.waiting.push_back(std::move(report));
    reports.changed.notify_all();
}

}  // namespace pvx
