// The history of the films: one row per print job in "jobs.db" (SQLite, in
// WAL mode) in the service's state folder — when and from whom it came,
// its printer and copies, its status as the film goes — and, in films/
// beside it, the film's document kept for a reprint with its pictures (a
// thumbnail and a preview), kept as long as the retention says (days and
// MiB, whichever ends first; the row stays). The service never stops
// printing because of its history: a history that cannot be written is
// left behind, and a damaged one is set aside (with a line) for a new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "film_picture.h"
#include "print_jobs.h"
#include "spool_files.h"

namespace pvx {

inline constexpr char kJobHistoryFile[] = "jobs.db";
inline constexpr char kKeptFilmsFolder[] = "films";
// How long and how much of the films' documents are kept by default: a
// month, within 1 GiB.
inline constexpr int kKeptDays = 30;
inline constexpr uint64_t kKeptMebibytes = 1024;

// The history in that folder from now on (empty: none).
void OpenJobHistory(const std::string& folder);
void SetKeptFilmsRetention(int days, uint64_t mebibytes);
// A new job's row, with the spool file it waits in (if any), the job it
// prints again (0: none) and its status where the record's alone does not
// name it; its ID in the history (0: no history).
int64_t RecordNewJob(const JobRecord& record, const std::string& spoolFile = {}, int64_t reprintOf = 0,
                     std::string_view operatorStatus = {});
// The film's document kept for a reprint: a second name of its spool file
// (no copy), or its bytes written with that header.
void KeepFilmDocument(int64_t id, const std::filesystem::path& spoolFolder, const std::string& spoolFile);
void KeepFilmDocument(int64_t id, const vx::SpooledJob& header, const std::vector<uint8_t>& pdf);
// A job's kept film as the history has it: its record and its document's
// file in `folder` (empty when no longer kept); nothing when no such job.
struct KeptFilm {
    JobRecord record;
    std::filesystem::path folder;
    std::string document;
};
std::optional<KeptFilm> FindKeptFilm(int64_t id);
// A reprint shows the pictures of the film it prints again.
void KeepPicturesOf(int64_t id, int64_t original);
// The film's pictures, sampled from its page before it goes; written with
// the retention applied once the film is answered.
inline constexpr int32_t kPreviewSide = 800, kThumbnailSide = 160;
struct FilmPictures {
    vx::Picture preview, thumbnail;
};
FilmPictures SampleFilmPictures(const vx::PixelRows& page);
void KeepFilmPictures(int64_t id, const FilmPictures& pictures);
// The job's status changed; `operatorStatus` names it where the print job's
// status alone does not (refused, discarded).
void RecordJobStatus(const std::string& uid, ExecutionStatus status, const std::string& info,
                     std::string_view operatorStatus = {});
// The job of a film waiting in that spool file, as the history has it
// (films of another process or run); ID 0 when it has none.
struct HistoryJob {
    int64_t id = 0;
    std::string uid;
};
HistoryJob HistoryJobOfSpoolFile(const std::string& file);
// A job's record as the history has it, for following a film of another run.
std::optional<JobRecord> HistoryRecord(const std::string& uid);
// The print system's job a film was handed to, and the films the history
// has as handed over and not ended, with those jobs.
void RecordPrintSystemJob(const std::string& uid, int printSystemJob);
struct HandedOverFilm {
    JobRecord record;
    int printSystemJob = 0;
};
std::vector<HandedOverFilm> HistoryFilmsHandedOver();
// The status as the operator reads it: accepted, in the spool, handed to
// the printer, printed, failed.
std::string OperatorStatus(ExecutionStatus status, const std::string& info);

}  // namespace pvx
