// The ledger of the films: every film accepted, from its answer to its end,
// with its print job (the Print Job SOP Class, PS3.4 H.4.5). A film changes
// state only here, through MoveFilm, which makes each change once and tells
// it once, in one order: the history's row (one statement), the SCU of its
// association (an N-EVENT-REPORT, while that is open, negotiated the Print
// Job SOP Class and has had the N-ACTION that made the job answered), the
// log line (after the association's earlier lines), the spool, the
// pictures. The print workers, the spool's retries, the administrator's
// actions, the N-ACTION and the printer watch go through it alone. An
// ended job is remembered for a day, for N-GET.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "association_handle.h"
#include "film_record.h"
#include "job_history.h"
#include "spool_files.h"

namespace pvx {

struct PrintHandOff;

// How long a job is remembered once it has ended, and how many at most
// (the oldest ended ones go first).
constexpr auto kJobMemory = std::chrono::hours(24);
constexpr size_t kMostJobs = 10000;

// A new film, pending, in the history (waiting in that spool file, if any,
// and printing that job again, 0: none); its changes are told on the
// association's context (0: none) once AnnounceJobs names it. Its ID in the
// history (0: none).
int64_t OpenFilm(JobRecord record, std::weak_ptr<AssociationHandle> association, uint8_t contextId,
                 const std::string& spoolFile = {}, int64_t reprintOf = 0, FilmState state = FilmState::Accepted);
// How a film's lines name its job: "job ID", then ": " and the reason.
std::string JobLineText(int64_t historyId, const std::string& reason = {});
// The N-ACTION that made these jobs is answered: what happened to them so
// far is told now, and every change from now on.
void AnnounceJobs(const std::vector<std::string>& uids);

// A log line of a film: after the earlier lines of the association that
// printed it (its print, as OrderedEvents numbers it), or at once.
struct FilmLine {
    uint16_t code = 0;  // 0: none
    uint32_t value = 0;
    std::string text;
    std::shared_ptr<PrintHandOff> handOff;
    uint64_t print = 0;
};

// What a change carries besides the state.
struct FilmChange {
    std::string info;        // Execution Status Info; empty: the one it had
    int printSystemJob = 0;  // handed over: the print system's job, followed to its end (0: done at once)
    std::string spoolFile;   // its file in the spool: where it waits (for the retries of `printer`), or leaves
    std::string printer;
    std::optional<vx::SpoolLock> lock;  // its spool file's lock, let go before the retries are woken
    bool leavesSpool = false;           // its spool file is removed: the printer took it
    FilmLine line;
    int64_t historyId = 0;  // its pictures, written for the history
    const FilmPictures* pictures = nullptr;
};
// The one transition of a film. A film of another process or run (not in
// this ledger) is changed in the history only (and followed from now on
// where it was handed to the print system); a film without a job (empty
// `uid`) still has its line, its spool and its pictures seen to.
void MoveFilm(const std::string& uid, FilmState to, FilmChange change = {});
// A film its printer has just taken (`change.printer`, or its job's), as the
// print system's job (0: none to follow): printed where there is none, held
// (with the printer's reason) while the printer's queue holds it (stopped,
// refusing jobs, its device out of reach), else sent.
void MoveFilmHandedOver(const std::string& uid, int printSystemJob, FilmChange change);

// The job of a film kept in that spool file (by this process, or as the
// history has it); empty when none.
std::string JobOfSpooledFilm(const std::string& file);

// The jobs handed to the print system and not ended, with its job numbers.
struct FollowedJob {
    std::string uid;
    std::string printer;
    int printSystemJob = 0;
    std::string aeTitle;
    std::chrono::steady_clock::time_point since;  // handed over (or first followed, for another run's film)
};
std::vector<FollowedJob> JobsBeingPrinted();
// A film handed over long ago and not printed yet is a warning line, once:
// true the first time it is asked for that job.
bool FirstTimeSlow(const std::string& uid);
// Films the history has as handed to the print system, by another process
// (`velmora spool retry`) or before a restart, followed from now on too.
void FollowFilmsHandedOverElsewhere();

// The job of that UID that the SCU of that calling AE title printed through
// that called AE title, while remembered: until the SCU confirms its DONE or
// FAILURE report, or for a day after it ended where no such report was
// confirmed (the SCU left before, or takes no reports).
std::optional<JobRecord> FindJob(std::string_view uid, std::string_view aeTitle, std::string_view callingAeTitle);
// The SCU confirmed the report of that event of the job: a DONE or FAILURE
// one deletes the job (its history stays).
void DeleteEndedJob(std::string_view uid, uint16_t eventTypeId);

}  // namespace pvx
