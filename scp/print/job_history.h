// The history of the films, the one writer of its files: one row per print
// job in "jobs.db" (SQLite, in WAL mode) in the service's state folder —
// when and from whom it came, its printer and copies, its state as the film
// goes — and, in films/ beside it, the film's document kept for a reprint
// with its pictures (a thumbnail and a preview), kept as long as the
// retention says (days and MiB, whichever ends first; the row stays). Its
// tables carry a version, and a history of an earlier version is brought up
// to date when opened. The service never stops printing because of its
// history: a write that fails is a line (once for each kind of write until
// one succeeds again) and a count, and a damaged history is set aside
// (with a line) for a new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "film_history_format.h"
#include "film_picture.h"
#include "film_record.h"
#include "spool_files.h"

namespace pvx {

// How long and how much of the films' documents are kept by default: a
// month, within 1 GiB.
inline constexpr int kKeptDays = 30;
inline constexpr uint64_t kKeptMebibytes = 1024;

// The history in that folder from now on (empty: none). Nothing kept is let
// go until the retention is set: a process that has not read it (a command
// line run) forgets no film and no record.
void OpenJobHistory(const std::string& folder);
void SetKeptFilmsRetention(int days, uint64_t mebibytes);
// A new job's row in that state, with the spool file it waits in (if any)
// and the job it prints again (0: none); its ID in the history (0: none).
int64_t RecordNewJob(const JobRecord& record, FilmState state, const std::string& spoolFile = {}, int64_t reprintOf = 0);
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
// The film's state changed: its Execution Status Info (empty: the one it
// had), the print system's job it was handed to and the spool file it waits
// in (0 and empty: as they were), in one statement.
void RecordFilmState(const std::string& uid, FilmState state, const std::string& info, int printSystemJob = 0,
                     const std::string& spoolFile = {});
// The job of a film waiting in that spool file, as the history has it
// (films of another process or run); ID 0 when it has none.
struct HistoryJob {
    int64_t id = 0;
    std::string uid;
};
HistoryJob HistoryJobOfSpoolFile(const std::string& file);
// A job's record as the history has it, for following a film of another run.
std::optional<JobRecord> HistoryRecord(const std::string& uid);
// The films the history has as handed to the print system and not ended,
// with its jobs.
struct HandedOverFilm {
    JobRecord record;
    int printSystemJob = 0;
};
std::vector<HandedOverFilm> HistoryFilmsHandedOver();
// Writes to the history that failed since the start.
uint64_t HistoryWritesFailed();

}  // namespace pvx
