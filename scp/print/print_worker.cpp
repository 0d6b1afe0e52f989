#include "print_worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "lumbra.h"
#include "palisandervox.h"
#include "printer.h"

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

// The page fitted to the printable area of the printer's default media,
// in a job of its own; true when the printer took the job.
bool Print(const PrintJob& job) {
    vx::PrinterPtr printer(vx::OpenPrinter(job.printerName));
    if (!printer) return false;
    const vx::DeviceArea area = vx::PrintableArea(*printer);
    if (!vx::StartJob(*printer, job.documentName)) return false;
    int32_t x, y, w, h;
    if (job.page.open() && GetCenterPosition(area.width, area.height, job.width, job.height, &x, &y, &w, &h)) {
        vx::DrawPicture(*printer, *job.page.canvasBitmap, {0, 0, job.width, job.height}, {x, y, x + w, y + h},
                        vx::ScaleMode::Nearest);
    }
    return vx::EndJob(*printer);
}

// Prints the job; a page the printer did not take goes back to its association.
void Finish(PrintJob job) {
    const bool printed = Print(job);
    if (!printed && job.page.open()) {
        std::lock_guard guard(job.handOff->lock);
        job.handOff->returned = PrintHandOff::ReturnedPage{std::move(job.page), job.filmBox};
    }
    job.page.Release();  // handed over: its memory goes
    job.handOff->events.EndPrint(job.print, printed);
}

void Run(Worker* worker) {
    pthread_setname_np(pthread_self(), "print-worker");
    std::unique_lock lock(workers.lock);
    for (;;) {
        workers.changed.wait(lock, [&] { return !worker->jobs.empty() || worker->stopping; });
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
