// The spool's retries: a thread that hands the films waiting in the spool to
// their printers, in the order they were accepted, when a film is left to
// it and then with backoff; and one that hears at once what another process
// (`velmora spool`, another run) does in the folder. Each film that leaves
// the spool goes through the ledger.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <pthread.h>

#include "film_ledger.h"
#include "folder_files.h"
#include "folder_watch.h"
#include "palisandervox.h"
#include "print_spool.h"
#include "printer_watch.h"
#include "printer.h"
#include "printer_table.h"
#include "spool_files.h"

namespace pvx {
namespace {

// Retries come 5 s after a failure, then twice as far apart, up to 5 minutes.
constexpr auto kFirstRetry = std::chrono::seconds(5);
constexpr auto kLastRetry = std::chrono::minutes(5);
// A film its printer refuses for what it is (its format, size, content) is
// held aside after this many tries, so that it does not keep back the films
// behind it.
constexpr int kTriesBeforeAside = 3;

struct Round {
    int printed = 0;
    int waiting = 0;  // jobs whose printer did not take them yet
    std::string why;  // a line for each printer that took none: "PRINTER: reason"
};

// A film of the spool that cannot be read, set aside (with its line where it could be).
void SetDamagedAside(const std::filesystem::path& dir, const std::string& file) {
    FilmChange change;
    change.info = "INVALID PAGE DES";
    if (vx::MoveSpooledJobAside(dir, file, vx::kDamagedFolder)) change.line = {SpooledFilmDamaged, 0, file, nullptr, 0};
    MoveFilm(JobOfSpooledFilm(file), FilmState::Damaged, std::move(change));
    ForgetSpooled(file);
}

// One pass over the spool in the order of acceptance; a printer that does
// not take a job keeps its later jobs back, so that its films stay in order.
Round RetryOnce() {
    Round round;
    const std::filesystem::path dir = SpoolFolder();
    if (dir.empty()) return round;
    std::set<std::string> stopped;
    const std::vector<vx::SpooledJob> jobs = vx::ListSpooledJobs(dir);
    // What waits, as the folder has it now (films kept by `velmora spool` or another run too).
    NoteWaiting(jobs);
    for (const vx::SpooledJob& job : jobs) {
        if (job.damaged) {
            // A file that cannot be read would be listed for ever and printed never.
            SetDamagedAside(dir, job.file);
            continue;
        }
        if (!PrinterConfigured(job.printer)) {
            if (FirstSeenWithoutPrinter(job.file)) PostServiceEvent(SpooledFilmWithoutPrinter, 0);
            if (!stopped.count(job.printer)) round.why += job.printer + ": no longer in the configuration\n";
            stopped.insert(job.printer);
            continue;  // kept, never deleted
        }
        if (stopped.count(job.printer)) {
            ++round.waiting;
            continue;
        }
        const vx::SpoolLock held(dir, job.file);
        if (!held.held()) {
            // Another party has it: it hands it over, or (a reprint being
            // recorded) lets it go in a moment, which no folder event tells;
            // looked at again at the next retry.
            ForgetSpooled(job.file);
            ++round.waiting;
            continue;
        }
        const auto pdf = vx::ReadSpooledDocument(dir, job.file);
        if (!pdf) {
            // A file that cannot be read would hold its printer's later films back for ever.
            SetDamagedAside(dir, job.file);
            continue;
        }
        vx::PrinterPtr printer(vx::OpenPrinter(job.printer));
        if (printer) vx::ApplySettings(*printer, job.settings);
        if (!printer || !vx::HandOverDocument(*printer, job.document, *pdf)) {
            if (printer && vx::LastRefusal(*printer) == vx::Refusal::DocumentRefused && RefusedAgain(job.file) >= kTriesBeforeAside &&
                vx::MoveSpooledJobAside(dir, job.file, vx::kRefusedFolder)) {
                FilmChange change;
                change.info = "INVALID PAGE DES";
                change.line = {SpooledFilmRefused, kTriesBeforeAside, job.file + ": " + vx::FailureReason(*printer), nullptr, 0};
                MoveFilm(JobOfSpooledFilm(job.file), FilmState::Refused, std::move(change));
                ForgetSpooled(job.file);
                continue;  // the films behind it are tried now
            }
            const std::string reason = !printer ? "no printer of that name" : vx::FailureReason(*printer);
            round.why += job.printer + ": " + (reason.empty() ? "the printer did not take the film" : reason) + "\n";
            stopped.insert(job.printer);
            ++round.waiting;
            continue;
        }
        // Handed over, then removed: a stop between the two prints the film twice, never not at all.
        FilmChange change;
        change.printer = job.printer;
        change.spoolFile = job.file;
        change.leavesSpool = true;
        change.line = {SpooledFilmPrinted, 0, {}, nullptr, 0};
        MoveFilmHandedOver(JobOfSpooledFilm(job.file), vx::HandedOverJob(*printer), std::move(change));
        ForgetSpooled(job.file);
        ++round.printed;
    }
    return round;
}

void RunRetries() {
    pthread_setname_np(pthread_self(), "spool-retries");
    auto wait = std::chrono::steady_clock::duration(std::chrono::seconds(0));  // at start: what the last run left
    for (;;) {
        if (wait != std::chrono::steady_clock::duration::zero()) {
            const Woken woken = WaitForRetry(wait);
            if (woken == Woken::Stopping) return;
            if (woken == Woken::Kicked) wait = std::chrono::steady_clock::duration::zero();
        }
        const Round round = RetryOnce();
        if (round.waiting == 0) {
            wait = std::chrono::seconds(-1);  // nothing to retry until a film is spooled
        } else {
            wait = wait <= std::chrono::seconds(0) ? std::chrono::steady_clock::duration(kFirstRetry)
                                                    : std::min<std::chrono::steady_clock::duration>(2 * wait, kLastRetry);
        }
    }
}

void WatchFolder(vx::FolderWatch* watch) {
    pthread_setname_np(pthread_self(), "spool-watch");
    for (;;) {
        const std::vector<vx::FolderChange> changes = watch->Wait();
        if (changes.empty()) return;
        bool foreign = false;
        for (const vx::FolderChange& change : changes) {
            if (!vx::IsSpooledJobName(change.name)) continue;
            if (!change.appeared) ForgetSpooled(change.name);
            // Films of this process are known already; another's are read by the retries.
            else if (!vx::WrittenByThisProcess(change.name)) foreign = true;
        }
        if (foreign) Kick();
    }
}

// The two threads, started with the service and stopped (and joined) with
// it, or at the latest as the process ends.
struct Retries {
    std::mutex lock;
    std::thread retries;
    std::unique_ptr<vx::FolderWatch> watch;
    std::thread watcher;
    ~Retries() { Stop(); }
    void Start() {
        std::lock_guard guard(lock);
        if (retries.joinable()) return;
        const std::filesystem::path dir = SpoolFolder();
        if (!dir.empty()) {
            vx::RemoveLeftoverTemporaries(dir, ".job");
            // The built-in printer's half-written prints too: never a film, only a file in the way.
            if (!vx::PrintDirectory().empty())
                vx::RemoveLeftoverTemporaries(std::filesystem::path(vx::PrintDirectory()) / "prints", ".pdf");
            std::string error;
            vx::OpenFolderIn(dir, true, error);  // there to be watched
            auto folder = std::make_unique<vx::FolderWatch>(dir);
            if (folder->valid()) {
                watcher = std::thread(WatchFolder, folder.get());
                watch = std::move(folder);
            }  // else the retries' own rounds see the changes, later
        }
        SetRetriesStopping(false);
        retries = std::thread(RunRetries);
    }
    void Stop() {
        std::thread ending, endingWatcher;
        std::unique_ptr<vx::FolderWatch> endingWatch;
        {
            std::lock_guard guard(lock);
            ending.swap(retries);
            endingWatcher.swap(watcher);
            endingWatch.swap(watch);
        }
        SetRetriesStopping(true);
        if (endingWatch) endingWatch->Wake();
        if (ending.joinable()) ending.join();
        if (endingWatcher.joinable()) endingWatcher.join();
    }
};
Retries retries;

}  // namespace
}  // namespace pvx

PALISANDERVOX_API void StartSpoolRetry(void) {
    pvx::retries.Start();
    pvx::StartPrinterWatch();  // films handed over by an earlier run are followed from now on
}

PALISANDERVOX_API void StopSpoolRetry(void) { pvx::retries.Stop(); }

PALISANDERVOX_API int32_t RetrySpooledJobs(char* why, int32_t whySize) {
    const pvx::Round round = pvx::RetryOnce();
    if (why && whySize > 0) std::snprintf(why, size_t(whySize), "%s", round.why.c_str());
    return round.printed;
}
