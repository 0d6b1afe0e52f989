#include "print_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "large_buffer.h"
#include "lumbra.h"
#include "palisandervox.h"
#include "film_sizes.h"
#include "print_objects.h"
#include "film_ledger.h"
#include "print_spool.h"
#include "printer.h"
#include "two_cores.h"

namespace pvx {
namespace {

struct Worker {
    std::thread thread;
    std::deque<PrintJob> jobs;
    bool printing = false;
    bool stopping = false;
};

// The workers live as long as the process, so that none outlives what it uses.
struct Workers {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::unique_ptr<Worker>> byPrinter;
    size_t inHand = 0;  // jobs submitted and not yet ended
};
Workers& workers = *new Workers;

struct Outcome {
    bool printed = false;
    PrintFailure failure = JobRefused;
    std::vector<uint8_t> document;  // the job's PDF, when the printer did not take it
    uint32_t printedValue = 0;      // FilmPrinted's value: what was followed of the request
    std::string reason;             // what the printer said when it refused the job
};

// The job's settings as the modality asked: copies, orientation, and the
// paper of its film size when the printer has it (else its default media,
// so that no job waits for paper). Gives FilmPrinted's value.
uint32_t FollowRequest(vx::PrinterDevice& printer, const FilmRequest& r) {
    vx::SetCopies(printer, r.copies);
    if (r.landscape) vx::SetOrientation(printer, vx::Orientation::Landscape);
    std::optional<size_t> media;
    if (r.filmSize < vx::kFilmSizeCount && vx::SetMediaByName(printer, vx::kFilmSizes[r.filmSize].media)) media = r.filmSize;
    return PrintedAsRequested(r.copies, r.landscape, media);
}

// What the printer's output said of a job it did not take.
PrintFailure FailureOf(const vx::PrinterDevice& printer) {
    return vx::LastRefusal(printer) == vx::Refusal::NotWritten ? FileNotWritten : JobRefused;
}

// The page fitted to the printable area of the printer's default media, in
// a job of its own. A printer that is not found still gets the document the
// job would have been, composed on the built-in printer's page.
Outcome Print(PrintJob& job, bool handOver) {
    vx::PrinterDevice* printer = job.printer.get();
    const bool found = job.printerFound;
    const uint32_t printedValue = job.printedValue;
    if (!printer) return {false, PrinterNotFound, {}, 0, {}};
    if (!vx::StartJob(*printer, job.documentName)) return {false, found ? JobRefused : PrinterNotFound, {}, 0, {}};
    const vx::DeviceArea area = vx::PrintableArea(*printer);
    const vx::PixelRows page = job.page.Rows();
    bool drawn = false;
    if (const auto fitted = FitKeepingAPixel(area.width, area.height, page.width, page.height)) {
        const int32_t x = fitted->left, y = fitted->top, w = fitted->right - fitted->left, h = fitted->bottom - fitted->top;
        const bool smooth = job.asRequested && job.request.smooth;
        drawn = vx::DrawPixels(*printer, page, x, y, w, h, smooth ? vx::ScaleMode::Smooth : vx::ScaleMode::Nearest);
        // Images of their own over their place, in device pixels.
        const double kx = double(w) / page.width, ky = double(h) / page.height;
        for (const auto& own : job.page.ownPictures) {
            drawn = drawn && vx::DrawPixels(*printer, own.image().Rows(), x + own.left * kx, y + own.top * ky, own.width * kx,
                                            own.height * ky, own.smooth ? vx::ScaleMode::Smooth : vx::ScaleMode::Nearest);
        }
    }
    // A page missing any of its images makes no document.
    if (!drawn) {
        vx::CloseJobDocument(*printer);
        vx::TakeFinishedDocument(*printer);
        return {false, found ? JobRefused : PrinterNotFound, {}, 0, "the page could not be drawn"};
    }
    if (found && handOver && vx::EndJob(*printer)) return {true, JobRefused, {}, printedValue, {}};
    if (!found || !handOver) vx::CloseJobDocument(*printer);
    const PrintFailure failure = !found ? PrinterNotFound : !handOver ? BehindKeptFilms : FailureOf(*printer);
    return {false, failure, vx::TakeFinishedDocument(*printer), printedValue, vx::FailureReason(*printer)};
}

// What the ledger is told of a job's film besides its state: its line,
// after the association's earlier ones, and its pictures.
FilmChange ChangeOf(PrintJob& job, uint16_t code, uint32_t value, std::string text) {
    FilmChange change;
    change.printer = job.printerName;
    change.line = {code, value, std::move(text), job.handOff, job.print};
    change.historyId = job.historyId;
    change.pictures = &job.pictures;
    return change;
}

// A film kept in the spool before its answer: handed to its printer, then
// its file removed; one the printer does not take waits there for the retries.
void FinishKept(PrintJob job) {
    if (!job.spoolLock || !job.spoolLock->held()) {
        // Another process's retries took it first: they print it, and move it on.
        MoveFilm({}, FilmState::InSpool, ChangeOf(job, FilmSpooled, BehindKeptFilms, JobLineText(job.historyId)));
        return;
    }
    std::string reason;
    PrintFailure failure = BehindKeptFilms;
    if (!SpoolHolds(job.printerName)) {
        if (HandOverNow(job, reason)) {
            FilmChange change = ChangeOf(job, FilmPrinted, job.printedValue, JobLineText(job.historyId));
            change.spoolFile = job.spooled;
            change.leavesSpool = true;
            change.lock = std::move(job.spoolLock);
            return MoveFilmHandedOver(job.jobUid, vx::HandedOverJob(*job.printer), std::move(change));
        }
        failure = job.printerFound ? FailureOf(*job.printer) : PrinterNotFound;
    }
    FilmChange change = ChangeOf(job, FilmSpooled, failure, JobLineText(job.historyId, reason));
    change.info = WaitingInfo(job.printerName, failure);
    change.spoolFile = job.spooled;
    change.lock = std::move(job.spoolLock);  // the retries may take it once it is recorded
    MoveFilm(job.jobUid, FilmState::InSpool, std::move(change));
}

// Prints the job. A film the printer did not take is kept in the spool;
// when even that fails, its page goes back to its association.
void Finish(PrintJob job) {
    if (!job.spooled.empty()) return FinishKept(std::move(job));
    if (job.page.open()) job.pictures = SampleFilmPictures(job.page.Rows());
    // Films of a printer that has films kept in the spool go behind them,
    // so that its films come out in the order they were accepted.
    Outcome outcome = Print(job, !SpoolHolds(job.printerName));
    std::string error;
    if (outcome.printed) {
        job.page.Release();  // handed over: its memory goes
        return MoveFilmHandedOver(job.jobUid, vx::HandedOverJob(*job.printer),
                                  ChangeOf(job, FilmPrinted, outcome.printedValue, JobLineText(job.historyId)));
    }
    const std::optional<std::string> kept =
        outcome.document.empty() ? std::nullopt
                                 : WriteToSpool(job.printerName, job.documentName, vx::SettingsOf(*job.printer),
                                                outcome.document, error);
    const std::string info = WaitingInfo(job.printerName, outcome.failure);
    if (kept) {
        job.page.Release();  // kept on disk: its memory goes
        FilmChange change = ChangeOf(job, FilmSpooled, outcome.failure, JobLineText(job.historyId, outcome.reason));
        change.info = info;
        change.spoolFile = *kept;
        return MoveFilm(job.jobUid, FilmState::InSpool, std::move(change));
    }
    // Its page goes back to the film box, whose next N-ACTION makes a new job.
    if (job.page.open()) {
        std::lock_guard guard(job.handOff->lock);
        job.handOff->returned = PrintHandOff::ReturnedPage{std::move(job.page), job.filmBox};
    }
    // The line says why the spool could not keep it either (a full disk, say).
    FilmChange change = ChangeOf(job, FilmNotKept, outcome.failure, JobLineText(job.historyId, error));
    change.info = info;
    MoveFilm(job.jobUid, FilmState::Failed, std::move(change));
}

constexpr auto kKeepMemoryFor = std::chrono::seconds(10);

void Run(Worker* worker) {
    pthread_setname_np(pthread_self(), "print-worker");
    const auto called = [&] { return !worker->jobs.empty() || worker->stopping; };
    std::unique_lock lock(workers.lock);
    for (;;) {
        // Memory kept for the next film goes back to the system once the
        // printer has had none for a while.
        if (!workers.changed.wait_for(lock, kKeepMemoryFor, called)) {
            lock.unlock();
            vx::ReturnKeptLargeBlocks();
            lock.lock();
            workers.changed.wait(lock, called);
        }
        if (worker->jobs.empty()) return;
        PrintJob job = std::move(worker->jobs.front());
        worker->jobs.pop_front();
        worker->printing = true;
        lock.unlock();
        Finish(std::move(job));
        lock.lock();
        worker->printing = false;
        --workers.inHand;
        workers.changed.notify_all();
    }
}

}  // namespace

void OpenJobPrinter(PrintJob& job) {
    job.printer.reset(vx::OpenPrinter(job.printerName));
    job.printerFound = job.printer != nullptr;
    if (!job.printerFound) job.printer.reset(vx::OpenBuiltInPrinter());
    job.printedValue = job.printer && job.asRequested ? FollowRequest(*job.printer, job.request) : 0;
}

bool KeepBeforePrinting(PrintJob& job, std::string& error) {
    // The film's pictures are sampled on another core while its document
    // is made from the same page (both only read it): the answer does not
    // wait for them.
    Outcome document;
    vx::OnTwoCores([&] { job.pictures = SampleFilmPictures(job.page.Rows()); }, [&] { document = Print(job, false); });
    // The document holds the film now: the page's share of the memory bound
    // goes to it and to the pictures (held until the worker writes them,
    // behind films waiting for the printer), as far as they need.
    job.documentMemory = std::move(job.page.memory);
    job.page.Release();
    if (document.document.empty()) {
        error = document.reason.empty() ? "the film's document could not be made" : document.reason;
        return false;
    }
    job.document = std::move(document.document);
    const uint64_t pictures = job.pictures.preview.pixels.size() + job.pictures.thumbnail.pixels.size();
    if (!job.documentMemory.Resize(job.document.size() + pictures)) {
        job.pictures = {};  // the film is kept all the same, without them
        job.documentMemory.Resize(std::min<uint64_t>(job.document.size(), job.documentMemory.bytes()));
    }
    auto kept = KeepInSpool(job.printerName, job.documentName, vx::SettingsOf(*job.printer), job.document, error);
    if (!kept) return false;
    job.spooled = kept->first;
    job.spoolLock = std::move(kept->second);
    return true;
}

std::string WaitingInfo(const std::string& printerName, PrintFailure failure) {
    if (failure == BehindKeptFilms) return "QUEUED";
    if (failure == JobRefused) {
        const PrinterCondition condition = ConditionOfPrinter(printerName);
        if (condition.status != "NORMAL") return condition.info;
    }
    return "PRINTER DOWN";
}

bool HandOverNow(PrintJob& job, std::string& error) {
    if (!job.printerFound) return false;
    const bool taken = vx::HandOverDocument(*job.printer, job.documentName, job.document);
    if (!taken) error = vx::FailureReason(*job.printer);
    return taken;
}

void SubmitPrintJob(PrintJob job) {
    std::unique_lock lock(workers.lock);
    std::unique_ptr<Worker>& worker = workers.byPrinter[job.printerName];
    if (!worker) {
        auto started = std::make_unique<Worker>();
        try {
            started->thread = std::thread(Run, started.get());
        } catch (const std::system_error&) {
            lock.unlock();
            Finish(std::move(job));  // no thread to print behind: printed here
            return;
        }
        worker = std::move(started);
    }
    worker->jobs.push_back(std::move(job));
    ++workers.inHand;
    workers.changed.notify_all();
}

size_t WaitForPrintJobs(int milliseconds) {
    std::unique_lock lock(workers.lock);
    workers.changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return workers.inHand == 0; });
    return workers.inHand;
}

}  // namespace pvx

PALISANDERVOX_API int32_t FinishPrintJobs(int32_t milliseconds) {
    using namespace pvx;
    const size_t left = WaitForPrintJobs(milliseconds);
    std::map<std::string, std::unique_ptr<Worker>> stopped;
    {
        std::lock_guard lock(workers.lock);
        // Workers that still print are left to it; the idle ones end.
        for (auto it = workers.byPrinter.begin(); it != workers.byPrinter.end();) {
            if (it->second->jobs.empty() && !it->second->printing) {
                it->second->stopping = true;
                stopped.insert(workers.byPrinter.extract(it++));
            } else {
                ++it;
            }
        }
        workers.changed.notify_all();
    }
    for (auto& [name, worker] : stopped) worker->thread.join();
    return int32_t(left);
}
