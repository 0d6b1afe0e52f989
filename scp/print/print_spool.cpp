#include "print_spool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <map>
#include <set>
#include <memory>
#include <thread>

#include <pthread.h>

#include "folder_files.h"
#include "folder_watch.h"
#include "palisandervox.h"
#include "print_jobs.h"
#include "print_objects.h"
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

struct Spool {
    std::mutex lock;
    std::condition_variable wake;
    std::filesystem::path directory;
    std::thread retries;
    // What `velmora spool` or another process does in the folder, heard at
    // once: a film they printed or discarded keeps nothing back any more.
    std::unique_ptr<vx::FolderWatch> watch;
    std::thread watcher;
    bool stopping = false;
    bool kicked = false;
    std::set<std::string> reportedWithoutPrinter;
    // The films that wait for their printer, file to printer: from the
    // retries' last look, with this process's own films since.
    std::map<std::string, std::string> waiting;
    std::map<std::string, int> refusals;  // file: tries its printer refused for good
};
Spool& spool = *new Spool;  // lives as long as the process

std::filesystem::path Directory() {
    std::lock_guard guard(spool.lock);
    return spool.directory;
}

}  // namespace

bool PrinterConfigured(const std::string& printer) {
    for (int i = 0; i < kMaxPrinterEntries; ++i) {
        const auto entry = CopyPrinterEntry(i);
        if (entry && strnlen(entry->printerName, sizeof entry->printerName) == printer.size() &&
            std::memcmp(entry->printerName, printer.data(), printer.size()) == 0)
            return true;
    }
    return false;
}

namespace {

// A film that no longer waits in the spool.
void Forget(const std::string& file) {
    std::lock_guard guard(spool.lock);
    spool.waiting.erase(file);
    spool.refusals.erase(file);
}

int RefusedAgain(const std::string& file) {
    std::lock_guard guard(spool.lock);
    return ++spool.refusals[file];
}

struct Round {
    int printed = 0;
    int waiting = 0;  // jobs whose printer did not take them yet
    std::string why;  // a line for each printer that took none: "PRINTER: reason"
};

// One pass over the spool in the order of acceptance; a printer that does
// not take a job keeps its later jobs back, so that its films stay in order.
Round RetryOnce() {
    Round round;
    const std::filesystem::path dir = Directory();
    if (dir.empty()) return round;
    std::set<std::string> stopped;
    const std::vector<vx::SpooledJob> jobs = vx::ListSpooledJobs(dir);
    {
        // What waits, as the folder has it now (films kept by `velmora spool` or another run too).
        std::lock_guard guard(spool.lock);
        spool.waiting.clear();
        for (const vx::SpooledJob& job : jobs) spool.waiting.emplace(job.file, job.printer);
        std::erase_if(spool.refusals, [](const auto& r) { return !spool.waiting.count(r.first); });
    }
    for (const vx::SpooledJob& job : jobs) {
        if (job.damaged) {
            // A file that cannot be read would be listed for ever and printed never.
            if (vx::MoveSpooledJobAside(dir, job.file, vx::kDamagedFolder)) PostServiceEvent(SpooledFilmDamaged, 0, job.file);
            ChangeJob(JobOfSpooledFilm(job.file), ExecutionStatus::Failure, "INVALID PAGE DES");
            Forget(job.file);
            continue;
        }
        if (!PrinterConfigured(job.printer)) {
            std::lock_guard guard(spool.lock);
            if (spool.reportedWithoutPrinter.insert(job.file).second) PostServiceEvent(SpooledFilmWithoutPrinter, 0);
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
            Forget(job.file);
            ++round.waiting;
            continue;
        }
        const auto pdf = vx::ReadSpooledDocument(dir, job.file);
        if (!pdf) {
            // A file that cannot be read would hold its printer's later films back for ever.
            if (vx::MoveSpooledJobAside(dir, job.file, vx::kDamagedFolder)) PostServiceEvent(SpooledFilmDamaged, 0, job.file);
            ChangeJob(JobOfSpooledFilm(job.file), ExecutionStatus::Failure, "INVALID PAGE DES");
            Forget(job.file);
            continue;
        }
        vx::PrinterPtr printer(vx::OpenPrinter(job.printer));
        if (printer) vx::ApplySettings(*printer, job.settings);
        if (!printer || !vx::HandOverDocument(*printer, job.document, *pdf)) {
            if (printer && vx::LastRefusal(*printer) == vx::Refusal::DocumentRefused && RefusedAgain(job.file) >= kTriesBeforeAside &&
                vx::MoveSpooledJobAside(dir, job.file, vx::kRefusedFolder)) {
                PostServiceEvent(SpooledFilmRefused, kTriesBeforeAside, job.file + ": " + vx::FailureReason(*printer));
                ChangeJob(JobOfSpooledFilm(job.file), ExecutionStatus::Failure, "INVALID PAGE DES", "refused");
                Forget(job.file);
                continue;  // the films behind it are tried now
            }
            const std::string reason = !printer ? "no printer of that name" : vx::FailureReason(*printer);
            round.why += job.printer + ": " + (reason.empty() ? "the printer did not take the film" : reason) + "\n";
            stopped.insert(job.printer);
            ++round.waiting;
            continue;
        }
        // Handed over, then removed: a stop between the two prints the film twice, never not at all.
        vx::RemoveSpooledJob(dir, job.file);
        JobHandedOver(JobOfSpooledFilm(job.file), vx::HandedOverJob(*printer));
        Forget(job.file);
        ++round.printed;
        PostServiceEvent(SpooledFilmPrinted, 0);
    }
    return round;
}

void RunRetries() {
    auto wait = std::chrono::steady_clock::duration(std::chrono::seconds(0));  // at start: what the last run left
    std::unique_lock lock(spool.lock);
    for (;;) {
        if (wait > std::chrono::seconds(0)) {
            spool.wake.wait_for(lock, wait, [] { return spool.stopping || spool.kicked; });
        } else if (wait < std::chrono::seconds(0)) {
            spool.wake.wait(lock, [] { return spool.stopping || spool.kicked; });
        }
        if (spool.stopping) return;
        if (spool.kicked) wait = std::chrono::seconds(0);
        spool.kicked = false;
        lock.unlock();
        const Round round = RetryOnce();
        lock.lock();
        if (round.waiting == 0) {
            wait = std::chrono::seconds(-1);  // nothing to retry until a film is spooled
        } else {
            wait = wait <= std::chrono::seconds(0) ? std::chrono::steady_clock::duration(kFirstRetry)
                                                    : std::min<std::chrono::steady_clock::duration>(2 * wait, kLastRetry);
        }
    }
}

void Kick() {
    {
        std::lock_guard guard(spool.lock);
        spool.kicked = true;
    }
    spool.wake.notify_all();
}

void WatchFolder(vx::FolderWatch* watch) {
    pthread_setname_np(pthread_self(), "spool-watch");
    for (;;) {
        const std::vector<vx::FolderChange> changes = watch->Wait();
        if (changes.empty()) return;
        bool foreign = false;
        for (const vx::FolderChange& change : changes) {
            if (!vx::IsSpooledJobName(change.name)) continue;
            if (!change.appeared) Forget(change.name);
            // Films of this process are known already; another's are read by the retries.
            else if (!vx::WrittenByThisProcess(change.name)) foreign = true;
        }
        if (foreign) Kick();
    }
}

}  // namespace

bool SpoolHolds(const std::string& printer) {
    std::lock_guard guard(spool.lock);
    return std::any_of(spool.waiting.begin(), spool.waiting.end(), [&](const auto& w) { return w.second == printer; });
}

bool SpoolConfigured() { return !Directory().empty(); }
std::filesystem::path SpoolFolder() { return Directory(); }

namespace {

std::optional<std::string> Write(const std::string& printer, const std::string& document,
                                 const vx::JobSettings& settings, const std::vector<uint8_t>& pdf,
                                 std::string& error, vx::FileHandle* locked = nullptr) {
    const std::filesystem::path dir = Directory();
    if (dir.empty()) {
        error = "no spool folder";
        return std::nullopt;
    }
    return vx::WriteSpooledJob(dir, {"", printer, document, LocalTimeText(), settings}, pdf, error, locked);
}

}  // namespace

void LeaveForRetries(const std::string& printer, const std::string& file) {
    {
        std::lock_guard guard(spool.lock);
        spool.waiting.emplace(file, printer);
    }
    Kick();
}

bool SpoolFilm(const std::string& printer, const std::string& document, const vx::JobSettings& settings,
               const std::vector<uint8_t>& pdf, const std::string& jobUid, const std::string& waitingInfo,
               std::string& error) {
    const auto file = Write(printer, document, settings, pdf, error);
    if (!file) return false;
    JobInSpool(jobUid, *file, waitingInfo);  // before a retry may print it
    LeaveForRetries(printer, *file);
    return true;
}

std::optional<std::pair<std::string, vx::SpoolLock>> KeepInSpool(const std::string& printer,
                                                                 const std::string& document,
                                                                 const vx::JobSettings& settings,
                                                                 const std::vector<uint8_t>& pdf, std::string& error) {
    // Locked before it appears: the retries of this or another process
    // leave it to the worker (or the reprint) it goes to.
    vx::FileHandle locked(-1);
    const auto file = Write(printer, document, settings, pdf, error, &locked);
    if (!file) return std::nullopt;
    return std::make_pair(*file, vx::SpoolLock(std::move(locked)));
}

void Printed(const std::string& file) { vx::RemoveSpooledJob(Directory(), file); }

}  // namespace pvx

PALISANDERVOX_API void SetSpoolDirectory(const char* directory) {
    std::lock_guard guard(pvx::spool.lock);
    pvx::spool.directory = directory ? directory : "";
}

PALISANDERVOX_API void StartSpoolRetry(void) {
    std::lock_guard guard(pvx::spool.lock);
    if (pvx::spool.retries.joinable()) return;
    if (!pvx::spool.directory.empty()) {
        vx::RemoveLeftoverTemporaries(pvx::spool.directory, ".job");
        // The built-in printer's half-written prints too: never a film, only a file in the way.
        if (!vx::PrintDirectory().empty()) vx::RemoveLeftoverTemporaries(std::filesystem::path(vx::PrintDirectory()) / "prints", ".pdf");
        std::string error;
        vx::OpenFolderIn(pvx::spool.directory, true, error);  // there to be watched
        auto watch = std::make_unique<vx::FolderWatch>(pvx::spool.directory);
        if (watch->valid()) {
            pvx::spool.watcher = std::thread(pvx::WatchFolder, watch.get());
            pvx::spool.watch = std::move(watch);
        }  // else the retries' own rounds see the changes, later
    }
    pvx::spool.stopping = false;
    pvx::spool.kicked = false;
    pvx::spool.retries = std::thread(pvx::RunRetries);
}

PALISANDERVOX_API void StopSpoolRetry(void) {
    std::thread retries, watcher;
    std::unique_ptr<vx::FolderWatch> watch;
    {
        std::lock_guard guard(pvx::spool.lock);
        pvx::spool.stopping = true;
        retries.swap(pvx::spool.retries);
        watcher.swap(pvx::spool.watcher);
        watch.swap(pvx::spool.watch);
    }
    pvx::spool.wake.notify_all();
    if (watch) watch->Wake();
    if (retries.joinable()) retries.join();
    if (watcher.joinable()) watcher.join();
}

PALISANDERVOX_API int32_t RetrySpooledJobs(char* why, int32_t whySize) {
    const pvx::Round round = pvx::RetryOnce();
    if (why && whySize > 0) std::snprintf(why, size_t(whySize), "%s", round.why.c_str());
    return round.printed;
}
