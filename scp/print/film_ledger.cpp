#include "film_ledger.h"

#include <atomic>
#include <iterator>
#include <list>
#include <map>
#include <mutex>

#include "byte_io.h"
#include "dimse_elements.h"
#include "event_reports.h"
#include "message_writer.h"
#include "palisandervox.h"
#include "print_attributes.h"
#include "print_objects.h"
#include "print_spool.h"
#include "print_state.h"
#include "printer_table.h"

namespace pvx {
namespace {

struct Job {
    JobRecord record;
    FilmState state = FilmState::Accepted;
    std::weak_ptr<AssociationHandle> association;
    uint8_t contextId = 0;
    bool announced = false;
    std::vector<EventReport> held;  // its changes until the N-ACTION that made it is answered
    int printSystemJob = 0;  // while it prints under the print system's eye
    std::chrono::steady_clock::time_point handedOver;
    bool slowTold = false;
    std::string spoolFile;
    std::optional<std::chrono::steady_clock::time_point> ended;
};

struct Jobs {
    std::mutex lock;
    std::list<Job> inOrder;  // oldest first
    std::map<std::string, std::list<Job>::iterator, std::less<>> byUid;
    std::map<std::string, std::string> bySpoolFile;  // the jobs of films waiting in the spool
    std::chrono::steady_clock::time_point lookedForExpired;
};
Jobs& jobs = *new Jobs;  // lives as long as the process, as the threads that change it

// Films that ended since the start: failed ones, printed ones.
std::atomic<uint64_t> ended[2];
void CountEnd(FilmState to) {
    if (Ended(to)) ++ended[to == FilmState::Printed ? 1 : 0];
}

// The report of the job's status as it is now (PS3.4 H.4.5.1.1): event type
// and its Execution Status Info, Printer Name and Film Session Label, the
// label in the film session's character set, which the report names.
EventReport ReportOf(const Job& job) {
    const JobRecord& r = job.record;
    std::vector<uint8_t> data;
    vx::ByteWriter out(data);
    if (!r.characterSet.empty() && !r.filmSessionLabel.empty())
        PutPaddedText(out, film_session_tags::specificCharacterSet, r.characterSet);
    PutPaddedText(out, film_session_tags::filmSessionLabel, r.filmSessionLabel);
    PutPaddedText(out, print_job_tags::executionStatusInfo, r.statusInfo);
    PutPaddedText(out, printer_tags::printerName, PrinterNameValue(r.printerName));
    return {job.association,
            {job.contextId, kPrintJobClass, r.uid, uint16_t(r.status), std::move(data),
             "print job " + r.uid + " " + std::string(StatusTerm(r.status)) + " (" + r.statusInfo + ")"}};
}

void Tell(Job& job) {
    if (job.contextId == 0) return;
    if (job.announced) {
        QueueEventReport(ReportOf(job));
    } else {
        job.held.push_back(ReportOf(job));
    }
}

// Forgets jobs ended longer ago than the memory keeps them (looked for once
// a minute, not at every film), and the oldest when there are too many
// (ended ones first).
void Prune() {
    const auto now = std::chrono::steady_clock::now();
    const auto forget = [](std::list<Job>::iterator it) {
        jobs.byUid.erase(it->record.uid);
        jobs.bySpoolFile.erase(it->spoolFile);
        return jobs.inOrder.erase(it);
    };
    if (now - jobs.lookedForExpired > std::chrono::minutes(1)) {
        jobs.lookedForExpired = now;
        for (auto it = jobs.inOrder.begin(); it != jobs.inOrder.end();)
            it = it->ended && now - *it->ended > kJobMemory ? forget(it) : std::next(it);
    }
    for (auto it = jobs.inOrder.begin(); jobs.inOrder.size() >= kMostJobs && it != jobs.inOrder.end();)
        it = it->ended ? forget(it) : std::next(it);
    while (jobs.inOrder.size() >= kMostJobs) forget(jobs.inOrder.begin());
}

Job* Find(std::string_view uid) {
    const auto it = jobs.byUid.find(uid);
    return it == jobs.byUid.end() ? nullptr : &*it->second;
}

Job& Add(JobRecord record) {
    Prune();
    Job& job = jobs.inOrder.emplace_back();
    job.record = std::move(record);
    jobs.byUid[job.record.uid] = std::prev(jobs.inOrder.end());
    return job;
}

// The film's record, its SCU and what CUPS made of it; called with the lock held.
void Change(Job& job, FilmState to, const FilmChange& change) {
    const std::string info = change.info.empty() ? job.record.statusInfo : change.info;
    const std::string waitsIn = change.leavesSpool ? std::string() : change.spoolFile;
    if (change.leavesSpool || (!waitsIn.empty() && waitsIn != job.spoolFile)) {
        jobs.bySpoolFile.erase(job.spoolFile);
        job.spoolFile = waitsIn;
        if (!waitsIn.empty()) jobs.bySpoolFile[waitsIn] = job.record.uid;
    }
    if (change.printSystemJob > 0 && change.printSystemJob != job.printSystemJob) {
        job.printSystemJob = change.printSystemJob;
        job.handedOver = std::chrono::steady_clock::now();
    }
    if (job.state == to && job.record.statusInfo == info) return;
    job.state = to;
    job.record.status = NameOf(to).execution;
    job.record.statusInfo = info;
    RecordFilmState(job.record.uid, to, info, change.printSystemJob, waitsIn);
    CountEnd(to);
    // What CUPS made of a film it was handed is a line of its own, before
    // the SCU's report of it is sent.
    if (Ended(to) && job.printSystemJob > 0)
        PostServiceEvent(to == FilmState::Printed ? PrintJobDone : PrintJobFailed, uint32_t(job.printSystemJob),
                         job.record.aeTitle + ": print job " + job.record.uid + (to == FilmState::Printed ? "" : " (" + info + ")"));
    Tell(job);
    if (!Ended(to)) return;
    jobs.bySpoolFile.erase(job.spoolFile);
    job.ended = std::chrono::steady_clock::now();
    job.printSystemJob = 0;
    job.spoolFile.clear();
}

}  // namespace

int64_t OpenFilm(JobRecord record, std::weak_ptr<AssociationHandle> association, uint8_t contextId,
                 const std::string& spoolFile, int64_t reprintOf, FilmState state) {
    std::lock_guard guard(jobs.lock);
    record.status = NameOf(state).execution;
    const int64_t id = RecordNewJob(record, state, spoolFile, reprintOf);
    Job& job = Add(std::move(record));
    job.state = state;
    job.association = std::move(association);
    job.contextId = contextId;
    if (!spoolFile.empty()) {
        job.spoolFile = spoolFile;
        jobs.bySpoolFile[spoolFile] = job.record.uid;
    }
    Tell(job);  // pending, queued: the first the SCU hears
    return id;
}

std::string JobLineText(int64_t historyId, const std::string& reason) {
    if (historyId <= 0) return reason;
    return "job " + std::to_string(historyId) + (reason.empty() ? "" : ": " + reason);
}

void AnnounceJobs(const std::vector<std::string>& uids) {
    std::lock_guard guard(jobs.lock);
    for (const std::string& uid : uids) {
        if (Job* job = Find(uid); job && !job->announced) {
            job->announced = true;
            for (EventReport& report : job->held) QueueEventReport(std::move(report));
            job->held.clear();
        }
    }
}

void MoveFilmHandedOver(const std::string& uid, int printSystemJob, FilmChange change) {
    change.printSystemJob = printSystemJob;
    change.info = "NORMAL";
    if (printSystemJob <= 0) return MoveFilm(uid, FilmState::Printed, std::move(change));
    // Its printer's condition, asked outside the lock (that may ask CUPS).
    std::string printer = change.printer;
    {
        std::lock_guard guard(jobs.lock);
        if (const Job* job = Find(uid)) printer = job->record.printerName;
    }
    const PrinterCondition condition = ConditionOfPrinter(printer);
    if (!HoldsFilms(condition)) return MoveFilm(uid, FilmState::SentToPrinter, std::move(change));
    change.info = condition.info;  // why it waits
    MoveFilm(uid, FilmState::HeldByPrinter, std::move(change));
}

void MoveFilm(const std::string& uid, FilmState to, FilmChange change) {
    // The record.
    {
        std::lock_guard guard(jobs.lock);
        Job* job = Find(uid);
        if (!job && !uid.empty() && change.printSystemJob > 0) {
            // A film of an earlier run, or of another process, handed over
            // here: followed from now on as its history has it, with no
            // association to tell.
            if (std::optional<JobRecord> record = HistoryRecord(uid)) job = &Add(std::move(*record));
        }
        if (job) {
            Change(*job, to, change);
            if (change.printer.empty()) change.printer = job->record.printerName;
        } else if (!uid.empty()) {
            RecordFilmState(uid, to, change.info, change.printSystemJob, change.leavesSpool ? "" : change.spoolFile);
            CountEnd(to);
        }
    }
    // Its line, after the association's earlier ones. A film a print
    // system took is sent, not printed: PrintJobDone says when it came out.
    if (change.line.code == FilmPrinted && (to == FilmState::SentToPrinter || to == FilmState::HeldByPrinter))
        change.line.code = FilmSentToPrinter;
    if (change.line.code != 0) {
        if (change.line.handOff) {
            change.line.handOff->events.EndPrint(change.line.print, change.line.code, change.line.value, change.line.text);
        } else {
            PostServiceEvent(change.line.code, change.line.value, change.line.text);
        }
    }
    // The spool: a film the printer took goes from it; one that waits there
    // is let go to the retries, which are woken.
    if (change.leavesSpool && !change.spoolFile.empty()) Printed(change.spoolFile);
    change.lock.reset();
    if (to == FilmState::InSpool && !change.spoolFile.empty()) LeaveForRetries(change.printer, change.spoolFile);
    // Its pictures, written outside every lock.
    if (change.pictures) KeepFilmPictures(change.historyId, *change.pictures);
}

std::string JobOfSpooledFilm(const std::string& file) {
    {
        std::lock_guard guard(jobs.lock);
        const auto it = jobs.bySpoolFile.find(file);
        if (it != jobs.bySpoolFile.end()) return it->second;
    }
    return HistoryJobOfSpoolFile(file).uid;
}

std::vector<FollowedJob> JobsBeingPrinted() {
    std::lock_guard guard(jobs.lock);
    std::vector<FollowedJob> followed;
    for (const Job& job : jobs.inOrder)
        if (job.printSystemJob > 0)
            followed.push_back({job.record.uid, job.record.printerName, job.printSystemJob, job.record.aeTitle, job.handedOver});
    return followed;
}

bool FirstTimeSlow(const std::string& uid) {
    std::lock_guard guard(jobs.lock);
    Job* job = Find(uid);
    if (!job || job->slowTold) return false;
    job->slowTold = true;
    return true;
}

void FollowFilmsHandedOverElsewhere() {
    const std::vector<HandedOverFilm> handedOver = HistoryFilmsHandedOver();
    std::lock_guard guard(jobs.lock);
    for (const HandedOverFilm& film : handedOver) {
        if (Find(film.record.uid)) continue;
        Job& job = Add(film.record);
        job.state = FilmState::SentToPrinter;
        job.record.status = ExecutionStatus::Printing;
        job.printSystemJob = film.printSystemJob;
        job.handedOver = std::chrono::steady_clock::now();
    }
}

std::optional<JobRecord> FindJob(std::string_view uid, std::string_view aeTitle, std::string_view callingAeTitle) {
    std::lock_guard guard(jobs.lock);
    const Job* job = Find(uid);
    if (!job || job->record.aeTitle != aeTitle || job->record.originator != callingAeTitle) return std::nullopt;
    return job->record;
}

void DeleteEndedJob(std::string_view uid, uint16_t eventTypeId) {
    if (eventTypeId != uint16_t(ExecutionStatus::Done) && eventTypeId != uint16_t(ExecutionStatus::Failure)) return;
    std::lock_guard guard(jobs.lock);
    const auto it = jobs.byUid.find(uid);
    if (it == jobs.byUid.end() || !it->second->ended) return;
    jobs.bySpoolFile.erase(it->second->spoolFile);
    jobs.inOrder.erase(it->second);
    jobs.byUid.erase(it);
}

}  // namespace pvx

PALISANDERVOX_API uint64_t FilmsEnded(int32_t printed) { return pvx::ended[printed ? 1 : 0].load(); }
