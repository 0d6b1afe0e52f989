// The spool on disk: print jobs that a printer could not take, kept until
// one can. One file per job in the spool folder, named
// <YYYYMMDDhhmmss>-<nnnnnn>-<pid>.job so that the names sort in the order
// the jobs were accepted and never clash between processes. A file holds
// text lines
//     velmora-spool 1
//     printer <printer name>
//     document <job name>
//     accepted <YYYY-MM-DD hh:mm:ss>
//     copies <n>
//     media <PWG keyword, when one was asked>
//     orientation <portrait|landscape>
// then an empty line, then the job's PDF. It is written under a temporary
// name, flushed and renamed, so a file in the spool is always whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_handle.h"
#include "job_settings.h"

namespace vx {

struct SpooledJob {
    std::string file;  // the file's name in the spool
    std::string printer;
    std::string document;
    std::string accepted;
    JobSettings settings;  // files of earlier versions have none: one copy, the printer's defaults
    bool damaged = false;  // its header cannot be read: only `file` is known
};

// Keeps a job; its file name, or nothing with the reason in `error`. Given
// `locked`, the file is locked before it appears (see SpoolLock), and its
// handle holds the lock.
std::optional<std::string> WriteSpooledJob(const std::filesystem::path& spool, const SpooledJob& job,
                                           const std::vector<uint8_t>& pdf, std::string& error,
                                           FileHandle* locked = nullptr);
// The jobs in the spool, in the order they were accepted; a job's file
// whose header cannot be read is listed as damaged. A spool that exists but cannot be
// listed gives none, with the reason in `error` when one is asked for.
std::vector<SpooledJob> ListSpooledJobs(const std::filesystem::path& spool, std::string* error = nullptr);
// A job's file of that name in the open folder, flushed; never replacing
// one (errno EEXIST).
bool WriteSpooledFile(int folder, const std::string& name, const SpooledJob& job, const std::vector<uint8_t>& pdf,
                      std::string& error, FileHandle* locked = nullptr);
// The PDF of a spooled job (and its header, when asked), or nothing when
// its file is gone or broken.
std::optional<std::vector<uint8_t>> ReadSpooledDocument(const std::filesystem::path& spool, const std::string& file,
                                                        SpooledJob* header = nullptr);
// A job that cannot go on waiting is moved to a folder of the spool, where
// it holds back no later film: damaged/ for a file that cannot be read,
// refused/ for a film its printer refuses whenever it is tried. The move is
// made durable (both folders flushed) before it counts; false when it could
// not be moved, the job then still in the spool.
inline constexpr char kDamagedFolder[] = "damaged";
inline constexpr char kRefusedFolder[] = "refused";
bool MoveSpooledJobAside(const std::filesystem::path& spool, const std::string& file, const char* folder);
// A job held aside put back to wait in the spool (the same way: durable first).
bool MoveSpooledJobBack(const std::filesystem::path& spool, const std::string& file, const char* folder);
// The names of the jobs held aside in that folder, sorted.
std::vector<std::string> ListHeldAside(const std::filesystem::path& spool, const char* folder);
// Whether the name is a job's file, and whether this process wrote it.
bool IsSpooledJobName(const std::string& file);
bool WrittenByThisProcess(const std::string& file);
// Removes a job's file; false when there was none.
bool RemoveSpooledJob(const std::filesystem::path& spool, const std::string& file);
// Removes what writers that are gone left half written in the folder
// (<name><extension>.tmp-<pid>-<n> of a process that no longer runs: a job
// of the spool, ".job", or a print of the built-in printer, ".pdf"); how many.
int RemoveLeftoverTemporaries(const std::filesystem::path& folder, std::string_view extension);

// Holds a spooled job's file locked (across processes), so that a job is
// handed over by one party only; not held when another party has it or
// the file is gone.
class SpoolLock {
public:
    SpoolLock(const std::filesystem::path& spool, const std::string& file);
    // A file this party wrote and locked before it appeared.
    explicit SpoolLock(FileHandle locked) : file_(std::move(locked)), held_(file_.valid()) {}
    SpoolLock(SpoolLock&&) = default;
    SpoolLock& operator=(SpoolLock&&) = default;
    bool held() const { return held_; }

private:
    FileHandle file_{-1};
    bool held_ = false;
};

}  // namespace vx
