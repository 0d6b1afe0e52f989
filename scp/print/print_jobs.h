// The print jobs of the films accepted (the Print Job SOP Class, PS3.4
// H.4.5): one per film, with the execution status its film has reached —
// waiting (in the spool, or for its worker), handed to its printer,
// printed, or failed — remembered for a day after it ended. Each change is
// told to the SCU of its association, while that is open and negotiated
// the Print Job SOP Class, once the N-ACTION that made the job is answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "association_handle.h"

namespace pvx {

// Execution Status, numbered as the event types that report it.
enum class ExecutionStatus : uint16_t { Pending = 1, Printing = 2, Done = 3, Failure = 4 };
std::string_view StatusTerm(ExecutionStatus status);

struct JobRecord {
    std::string uid;
    std::string aeTitle;      // the called AE title: the job is found through it
    std::string printerName;  // the printer it maps to
    std::string originator;   // the calling AE title
    std::string priority = "MED";
    std::string filmSessionLabel;
    std::string creationDate, creationTime;  // YYYYMMDD, HHMMSS, local
    std::string peer;          // who sent it: calling and called AE titles, address, TLS subject
    int copies = 1;
    std::string documentName;  // the printer's job name
    ExecutionStatus status = ExecutionStatus::Pending;
    std::string statusInfo = "QUEUED";  // a defined term of PS3.3 C.13.9.1
};

// How long a job is remembered once it has ended, and how many at most
// (the oldest ended ones go first).
constexpr auto kJobMemory = std::chrono::hours(24);
constexpr size_t kMostJobs = 10000;

// A new job, pending, written to the history (with the spool file its film
// waits in, if any, and the job it prints again, 0: none); its changes are
// told on the association's context (0: none) once AnnounceJobs names it.
// Its ID in the history (0: none).
int64_t OpenJob(JobRecord record, std::weak_ptr<AssociationHandle> association, uint8_t contextId,
                const std::string& spoolFile = {}, int64_t reprintOf = 0);
// How a film's lines name its job: "job ID", then ": " and the reason.
std::string JobLineText(int64_t historyId, const std::string& reason = {});
// The N-ACTION that made these jobs is answered: what happened to them so
// far is told now, and every change from now on.
void AnnounceJobs(const std::vector<std::string>& uids);
// The job's status changes (nothing is told when it is what it was), and
// its history's with it; `operatorStatus` names it there where the status
// alone does not (refused, discarded).
void ChangeJob(const std::string& uid, ExecutionStatus status, const std::string& info,
               std::string_view operatorStatus = {});
// The film will not be printed: an administrator discarded it.
void JobDiscarded(const std::string& uid);
// The film was handed to its printer: printing while the print system's job
// (its number) goes on, done where there is none to follow.
void JobHandedOver(const std::string& uid, int printSystemJob);
// The film waits in the spool, in that file, for its printer.
void JobInSpool(const std::string& uid, const std::string& file, const std::string& info);
// The job of a film kept in that spool file (by this process, or as the
// history has it); empty when none.
std::string JobOfSpooledFilm(const std::string& file);

// The jobs handed to the print system and not ended, with its job numbers.
struct FollowedJob {
    std::string uid;
    std::string printer;
    int printSystemJob = 0;
};
std::vector<FollowedJob> JobsBeingPrinted();
// Films the history has as handed to the print system, by another process
// (`velmora spool retry`) or before a restart, followed from now on too.
void FollowFilmsHandedOverElsewhere();

// The job of that UID printed through that called AE title, while remembered.
std::optional<JobRecord> FindJob(std::string_view uid, std::string_view aeTitle);

}  // namespace pvx
