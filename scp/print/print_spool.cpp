/*
 * Keeps one process-wide record of the spool folder, the films known to wait in it and the wake-up
 * flags of the retry loop, all behind a single mutex. Writes copy the folder under that mutex and
 * do their disk work after letting it go. A film left for the retries is first recorded as
 * waiting, then announced with a kick that ends the loop's wait. The loop's look at the folder
 * replaces the waiting map whole; between looks, films are added and erased singly.
 */
#include "print_spool.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "palisandervox.h"
#include "print_objects.h"
#include "printer_table.h"
#include "spool_files.h"

namespace pvx {
namespace {

struct Spool {
    std::mutex lock;
    std::condition_variable wake;
    std::filesystem::path directory;
    bool stopping = false;
    bool kicked = false;
    std::set<std::string> reportedWithoutPrinter;
    // The films that wait for their printer, file to printer: from the
    // retries' last look, with this process's own films since.
    std::map<std::string, std::string> waiting;
    std::map<std::string, int> refusals;  // file: tries its printer refused for good
};
Spool& spool = *new Spool;  // lives as long as the process

// Takes the mutex itself, which is not recursive: never call it with the lock held.
std::filesystem::path Directory() {
    std::lock_guard guard(spool.lock);
    return spool.directory;
}

}  // namespace

bool PrinterConfigured(const std::string& printer) {
    for (int i = 0; i < kMaxPrinterEntries; ++i) {
        const auto entry = CopyPrinterEntry(i);
        // A name that fills its field may have no terminator, so strnlen stops at the field's end.
        // Comparing lengths first keeps "LASER" from matching "LASER2" and memcmp within both
        // names.
        if (entry && strnlen(entry->printerName, sizeof entry->printerName) == printer.size() &&
            std::memcmp(entry->printerName, printer.data(), printer.size()) == 0)
            return true;
    }
    return false;
}

void NoteWaiting(const std::vector<vx::SpooledJob>& jobs) {
    std::lock_guard guard(spool.lock);
    spool.waiting.clear();
    for (const vx::SpooledJob& job : jobs) spool.waiting.emplace(job.file, job.printer);
    // Needs the map rebuilt above: a file no longer listed loses its count, and would start again
    // at 1.
    std::erase_if(spool.refusals, [](const auto& r) { return !spool.waiting.count(r.first); });
}

void ForgetSpooled(const std::string& file) {
    std::lock_guard guard(spool.lock);
    spool.waiting.erase(file);
    spool.refusals.erase(file);
}

int RefusedAgain(const std::string& file) {
    std::lock_guard guard(spool.lock);
    // A file without an entry starts at 0, so its first refusal gives 1.
    return ++spool.refusals[file];
}

bool FirstSeenWithoutPrinter(const std::string& file) {
    std::lock_guard guard(spool.lock);
    // Nothing takes a file out of this set, so each one gives true once per process.
    return spool.reportedWithoutPrinter.insert(file).second;
}

void Kick() {
    {
        std::lock_guard guard(spool.lock);
        // The flag outlasts the notification: a kick sent while nobody waits ends the next wait at
        // once, and several before it count as one.
        spool.kicked = true;
    }
    spool.wake.notify_all();
}

Woken WaitForRetry(std::chrono::steady_clock::duration wait) {
    std::unique_lock lock(spool.lock);
    const auto called = [] { return spool.stopping || spool.kicked; };
    if (wait >= std::chrono::steady_clock::duration::zero()) {
        spool.wake.wait_for(lock, wait, called);
    } else {
        spool.wake.wait(lock, called);
    }
    // Stopping wins over a kick and stays set, so later waits also return at once until
    // SetRetriesStopping(false).
    if (spool.stopping) return Woken::Stopping;
    const bool kicked = spool.kicked;
    spool.kicked = false;
    return kicked ? Woken::Kicked : Woken::TimedOut;
}

void SetRetriesStopping(bool stopping) {
    {
        std::lock_guard guard(spool.lock);
        spool.stopping = stopping;
        spool.kicked = false;
    }
    spool.wake.notify_all();
}

bool SpoolHolds(const std::string& printer) {
    std::lock_guard guard(spool.lock);
    // One match is enough: the print worker then sends its new film to the spool too, behind the
    // older ones.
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

// The inner scope lets the mutex go before Kick, which locks it again and would otherwise
// deadlock.
void LeaveForRetries(const std::string& printer, const std::string& file) {
    {
        std::lock_guard guard(spool.lock);
        spool.waiting.emplace(file, printer);
    }
    Kick();
}

std::optional<std::string> WriteToSpool(const std::string& printer, const std::string& document,
                                        const vx::JobSettings& settings, const std::vector<uint8_t>& pdf,
                                        std::string& error) {
    return Write(printer, document, settings, pdf, error);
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

// Removes only the file: SpoolHolds can still count the film until ForgetSpooled or the next
// NoteWaiting.
void Printed(const std::string& file) { vx::RemoveSpooledJob(Directory(), file); }

}  // namespace pvx

PALISANDERVOX_API void SetSpoolDirectory(const char* directory) {
    std::lock_guard guard(pvx::spool.lock);
    // The null check is needed because a path cannot be built from a null pointer. A write under
    // way keeps the folder it copied.
    pvx::spool.directory = directory ? directory : "";
}

