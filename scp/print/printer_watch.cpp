#include "printer_watch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "byte_io.h"
#include "event_reports.h"
#include "message_writer.h"
#include "print_attributes.h"
#include "film_ledger.h"
#include "print_objects.h"
#include "printer.h"
#include "printer_table.h"

namespace pvx {
namespace {

constexpr auto kLookEvery = std::chrono::seconds(1);
// Films handed to CUPS by another process (`velmora spool retry`) or before
// a restart are looked for in the history this often, and followed too.
constexpr auto kLookForOthersEvery = std::chrono::seconds(30);
// A film handed over this long ago and not printed yet is a warning line:
// a printer switched off or out of reach keeps CUPS's job waiting.
constexpr auto kSlowAfter = std::chrono::minutes(5);

struct Listener {
    std::weak_ptr<AssociationHandle> association;
    uint8_t contextId = 0;
    std::string printer;
    PrinterCondition told;
};

// The watch's thread is started with the first association that listens
// and stopped (and joined) with the print service, or at the latest as the
// process ends.
struct Watch {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Listener> listeners;
    std::thread thread;
    bool stopping = false;
    ~Watch() { Stop(); }
    void Stop() {
        std::thread ending;
        {
            std::lock_guard guard(lock);
            stopping = true;
            ending.swap(thread);
        }
        wake.notify_all();
        if (ending.joinable()) ending.join();
        std::lock_guard guard(lock);
        stopping = false;
        listeners.clear();
    }
};
Watch watch;

// Event types 1 NORMAL, 2 WARNING, 3 FAILURE; Printer Status Info with the last two.
EventReport ReportOf(const Listener& listener, const PrinterCondition& condition) {
    const uint16_t type = condition.status == "FAILURE" ? 3 : condition.status == "WARNING" ? 2 : 1;
    std::vector<uint8_t> data;
    if (type != 1) {
        vx::ByteWriter out(data);
        PutPaddedText(out, printer_tags::printerStatusInfo, condition.info);
    }
    return {listener.association,
            {listener.contextId, kPrinterClass, kPrinterInstanceUid, type, std::move(data),
             "printer " + listener.printer + " " + condition.status + " (" + condition.info + ")"}};
}

void LookAtPrinters() {
    std::set<std::string> printers;
    {
        std::lock_guard guard(watch.lock);
        std::erase_if(watch.listeners, [](const Listener& l) { return l.association.expired(); });
        for (const Listener& l : watch.listeners) printers.insert(l.printer);
    }
    for (const std::string& printer : printers) {
        const PrinterCondition now = RefreshConditionOfPrinter(printer);
        std::lock_guard guard(watch.lock);
        for (Listener& l : watch.listeners) {
            if (l.printer != printer || (l.told.status == now.status && l.told.info == now.info)) continue;
            l.told = now;
            QueueEventReport(ReportOf(l, now));
        }
    }
}

// A change that says only why.
FilmChange Saying(std::string info) {
    FilmChange change;
    change.info = std::move(info);
    return change;
}

// What CUPS says of each film it was handed, as its print job's status.
void LookAtJobs() {
    for (const FollowedJob& job : JobsBeingPrinted()) {
        const vx::JobState state = vx::QueryJobState(job.printSystemJob);
        vx::PrinterState reasons;  // what CUPS says of the job, read as a printer's reasons
        reasons.found = true;
        reasons.reasons = state.reasons;
        const PrinterCondition said = ConditionOf(reasons);
        switch (state.progress) {
        case vx::JobProgress::Waiting:
        case vx::JobProgress::Printing: {
            // A film its queue holds waits, and says why, until the queue lets it go.
            const PrinterCondition printer = ConditionOfPrinter(job.printer);
            const auto waited = std::chrono::steady_clock::now() - job.since;
            if (waited > kSlowAfter && FirstTimeSlow(job.uid))
                PostServiceEvent(PrintJobSlow, uint32_t(std::chrono::duration_cast<std::chrono::minutes>(waited).count()),
                                 job.aeTitle + ": print job " + job.uid + ", CUPS job " + std::to_string(job.printSystemJob) +
                                     " on " + job.printer + ": " + printer.status + " (" + printer.info + ")");
            if (HoldsFilms(printer)) {
                MoveFilm(job.uid, FilmState::HeldByPrinter, Saying(printer.info));
            } else {
                MoveFilm(job.uid, FilmState::SentToPrinter, Saying(said.info));
            }
            break;
        }
        // CUPS forgets jobs it has finished only when told to keep no history.
        case vx::JobProgress::Done:
        case vx::JobProgress::Gone: MoveFilm(job.uid, FilmState::Printed, Saying("NORMAL")); break;
        case vx::JobProgress::Canceled: MoveFilm(job.uid, FilmState::Canceled, Saying("JOB CANCELED")); break;
        case vx::JobProgress::Failed:
            MoveFilm(job.uid, FilmState::Failed, Saying(said.status == "NORMAL" ? "PRINTER DOWN" : said.info));
            break;
        case vx::JobProgress::Unknown: break;  // the scheduler did not answer: asked again next time
        }
    }
}

void Run() {
    pthread_setname_np(pthread_self(), "printer-watch");
    auto lookedForOthers = std::chrono::steady_clock::time_point{};
    std::unique_lock lock(watch.lock);
    while (!watch.stopping) {
        lock.unlock();
        if (std::chrono::steady_clock::now() - lookedForOthers >= kLookForOthersEvery) {
            lookedForOthers = std::chrono::steady_clock::now();
            FollowFilmsHandedOverElsewhere();
        }
        LookAtJobs();
        LookAtPrinters();
        lock.lock();
        watch.wake.wait_for(lock, kLookEvery, [] { return watch.stopping; });
    }
}

// Starts the thread where it is not running; false when none could be. Called with the lock held.
bool Started() {
    if (watch.thread.joinable()) return true;
    try {
        watch.thread = std::thread(Run);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

void StartPrinterWatch() {
    std::lock_guard guard(watch.lock);
    if (!Started()) PostServiceEvent(RequestFailed, 0, "no thread to follow the films handed to the printers with");
}

void WatchPrinterFor(const std::shared_ptr<AssociationHandle>& association) {
    // The context of its print management meta SOP class, or of the Printer SOP Class alone.
    const uint8_t context = FirstContextOf(association->contexts(), {ServiceKind::GrayscalePrint, ServiceKind::ColorPrint,
                                                                     ServiceKind::Printer});
    if (context == 0) return;
    const std::string& printer = association->accepted().printerName;
    Listener listener{association, context, printer, ConditionOfPrinter(printer)};
    std::lock_guard guard(watch.lock);
    if (!Started()) {
        PostServiceEvent(RequestFailed, 0, association->accepted().aeTitle + ": no thread to watch the printer with; its events are not sent");
        return;  // the SCU can still ask with N-GET
    }
    watch.listeners.push_back(std::move(listener));
}

void StopPrinterWatch() { watch.Stop(); }

}  // namespace pvx
