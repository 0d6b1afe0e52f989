#include "print_jobs.h"

#include <iterator>
#include <list>
#include <map>
#include <mutex>

#include "byte_io.h"
#include "dimse_elements.h"
#include "event_reports.h"
#include "job_history.h"
#include "message_writer.h"
#include "palisandervox.h"
#include "print_attributes.h"
#include "print_objects.h"
#include "printer_table.h"

namespace pvx {
namespace {

struct Job {
    JobRecord record;
    std::weak_ptr<AssociationHandle> association;
    uint8_t contextId = 0;
    bool announced = false;
    std::vector<EventReport> held;  // its changes until the N-ACTION that made it is answered
    int printSystemJob = 0;  // while it prints under the print system's eye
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

// The report of the job's status as it is now (PS3.4 H.4.5.1.1): event type
// and its Execution Status Info, Printer Name and Film Session Label.
EventReport ReportOf(const Job& job) {
    const JobRecord& r = job.record;
    std::vector<uint8_t> data;
    vx::ByteWriter out(data);
    PutPaddedText(out, film_session_tags::filmSessionLabel, r.filmSessionLabel);
    PutPaddedText(out, print_job_tags::executionStatusInfo, r.statusInfo);
    PutPaddedText(out, printer_tags::printerName, r.printerName);
    return {job.association, job.contextId, kPrintJobClass, r.uid, uint16_t(r.status), std::move(data),
            "print job " + r.uid + " " + std::string(StatusTerm(r.status)) + " (" + r.statusInfo + ")"};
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

void Change(Job& job, ExecutionStatus status, const std::string& info, std::string_view operatorStatus = {}) {
    if (job.record.status == status && job.record.statusInfo == info && operatorStatus.empty()) return;
    job.record.status = status;
    job.record.statusInfo = info;
    RecordJobStatus(job.record.uid, status, info, operatorStatus);
    if (status == ExecutionStatus::Done || status == ExecutionStatus::Failure) {
        jobs.bySpoolFile.erase(job.spoolFile);
        // What CUPS made of a film it was handed is a line of its own.
        if (job.printSystemJob > 0)
            PostServiceEvent(status == ExecutionStatus::Done ? PrintJobDone : PrintJobFailed, uint32_t(job.printSystemJob),
                             job.record.aeTitle + ": print job " + job.record.uid +
                                 (status == ExecutionStatus::Done ? "" : " (" + info + ")"));
        job.ended = std::chrono::steady_clock::now();
        job.printSystemJob = 0;
        job.spoolFile.clear();
    }
    Tell(job);
}

}  // namespace

std::string_view StatusTerm(ExecutionStatus status) {
    switch (status) {
    case ExecutionStatus::Pending: return "PENDING";
    case ExecutionStatus::Printing: return "PRINTING";
    case ExecutionStatus::Done: return "DONE";
    case ExecutionStatus::Failure: return "FAILURE";
    }
    return "";
}

int64_t OpenJob(JobRecord record, std::weak_ptr<AssociationHandle> association, uint8_t contextId,
                const std::string& spoolFile, int64_t reprintOf) {
    std::lock_guard guard(jobs.lock);
    Prune();
    const int64_t id = RecordNewJob(record, spoolFile, reprintOf);
    const std::string uid = record.uid;
    Job& job = jobs.inOrder.emplace_back();
    job.record = std::move(record);
    job.association = std::move(association);
    job.contextId = contextId;
    if (!spoolFile.empty()) {
        job.spoolFile = spoolFile;
        jobs.bySpoolFile[spoolFile] = uid;
    }
    Tell(job);  // pending, queued: the first the SCU hears
    jobs.byUid[uid] = std::prev(jobs.inOrder.end());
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

void ChangeJob(const std::string& uid, ExecutionStatus status, const std::string& info, std::string_view operatorStatus) {
    std::lock_guard guard(jobs.lock);
    if (Job* job = Find(uid)) {
        Change(*job, status, info, operatorStatus);
    } else {
        RecordJobStatus(uid, status, info, operatorStatus);  // a film of an earlier run, or of another process
    }
}

void JobDiscarded(const std::string& uid) {
    std::lock_guard guard(jobs.lock);
    // Failed, with the reason it waited for.
    if (Job* job = Find(uid)) {
        Change(*job, ExecutionStatus::Failure, job->record.statusInfo, "discarded");
    } else {
        RecordJobStatus(uid, ExecutionStatus::Failure, "", "discarded");
    }
}

void JobHandedOver(const std::string& uid, int printSystemJob) {
    std::lock_guard guard(jobs.lock);
    Job* job = Find(uid);
    if (!job && !uid.empty()) {
        // A film of an earlier run, or of another process: followed from
        // now on as its history has it, with no association to tell.
        std::optional<JobRecord> record = HistoryRecord(uid);
        if (!record) return;
        Prune();
        job = &jobs.inOrder.emplace_back();
        job->record = std::move(*record);
        jobs.byUid[uid] = std::prev(jobs.inOrder.end());
    }
    if (!job) return;
    jobs.bySpoolFile.erase(job->spoolFile);
    job->spoolFile.clear();
    if (printSystemJob <= 0) {
        Change(*job, ExecutionStatus::Done, "NORMAL");
    } else if (const PrinterCondition printer = ConditionOfPrinter(job->record.printerName); HoldsFilms(printer)) {
        // Taken into a queue that holds it (stopped, its device out of reach): it waits there.
        Change(*job, ExecutionStatus::Pending, printer.info);
    } else {
        Change(*job, ExecutionStatus::Printing, "NORMAL");
    }
    if (printSystemJob > 0) {
        job->printSystemJob = printSystemJob;
        // Followed to its end by whichever run of the service watches next.
        RecordPrintSystemJob(uid, printSystemJob);
    }
}

void JobInSpool(const std::string& uid, const std::string& file, const std::string& info) {
    std::lock_guard guard(jobs.lock);
    if (Job* job = Find(uid)) {
        jobs.bySpoolFile.erase(job->spoolFile);
        job->spoolFile = file;
        jobs.bySpoolFile[file] = uid;
        Change(*job, ExecutionStatus::Pending, info);
    }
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
        if (job.printSystemJob > 0) followed.push_back({job.record.uid, job.record.printerName, job.printSystemJob});
    return followed;
}

void FollowFilmsHandedOverElsewhere() {
    const std::vector<HandedOverFilm> handedOver = HistoryFilmsHandedOver();
    std::lock_guard guard(jobs.lock);
    for (const HandedOverFilm& film : handedOver) {
        if (Find(film.record.uid)) continue;
        Prune();
        Job& job = jobs.inOrder.emplace_back();
        job.record = film.record;
        job.record.status = ExecutionStatus::Printing;
        job.printSystemJob = film.printSystemJob;
        jobs.byUid[job.record.uid] = std::prev(jobs.inOrder.end());
    }
}

std::optional<JobRecord> FindJob(std::string_view uid, std::string_view aeTitle) {
    std::lock_guard guard(jobs.lock);
    const Job* job = Find(uid);
    if (!job || job->record.aeTitle != aeTitle) return std::nullopt;
    return job->record;
}

}  // namespace pvx
