#include "spool_files.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <sstream>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_files.h"
#include "whole_file.h"

namespace vx {
namespace {

constexpr char kMagic[] = "velmora-spool 1";

std::atomic<unsigned> sequence{0};

// A text line without line breaks, which would break the header.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

struct Parsed {
    SpooledJob job;
    size_t headerBytes = 0;
};

// The header is a few short lines; a file without its end in the first
// bytes is not a spool file.
constexpr size_t kHeaderMost = 4096;

std::optional<Parsed> ParseHeader(int file) {
    std::string text(kHeaderMost, '\0');
    const ssize_t n = ::pread(file, text.data(), text.size(), 0);
    if (n <= 0) return std::nullopt;
    text.resize(size_t(n));
    Parsed p;
    bool first = true;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        p.headerBytes = end + 1;
        if (first) {
            if (line != kMagic) return std::nullopt;
            first = false;
            continue;
        }
        if (line.empty()) return p;
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "printer") p.job.printer = value;
        if (key == "document") p.job.document = value;
        if (key == "accepted") p.job.accepted = value;
        if (key == "copies") p.job.settings.copies = std::clamp(std::atoi(value.c_str()), 1, 999);
        if (key == "media") p.job.settings.media = value;
        if (key == "orientation") p.job.settings.landscape = value == "landscape";
    }
    return std::nullopt;
}

}  // namespace

bool IsSpooledJobName(const std::string& file) {
    return file.find('/') == std::string::npos && std::filesystem::path(file).extension() == ".job";
}

bool WrittenByThisProcess(const std::string& file) {
    return IsSpooledJobName(file) && file.ends_with("-" + std::to_string(::getpid()) + ".job");
}

namespace {

std::string Header(const SpooledJob& job) {
    std::ostringstream header;
    header << kMagic << "\nprinter " << OneLine(job.printer) << "\ndocument " << OneLine(job.document) << "\naccepted "
           << OneLine(job.accepted) << "\ncopies " << job.settings.copies << "\n";
    if (!job.settings.media.empty()) header << "media " << OneLine(job.settings.media) << "\n";
    header << "orientation " << (job.settings.landscape ? "landscape" : "portrait") << "\n\n";
    return header.str();
}

}  // namespace

bool WriteSpooledFile(int folder, const std::string& name, const SpooledJob& job, const std::vector<uint8_t>& pdf,
                      std::string& error, FileHandle* locked) {
    const std::string head = Header(job);
    return WriteFileWhole(folder, name, {{reinterpret_cast<const uint8_t*>(head.data()), head.size()}, pdf}, error,
                          Existing::Keep, Durable::Yes, locked);
}

std::optional<std::string> WriteSpooledJob(const std::filesystem::path& spool, const SpooledJob& job,
                                           const std::vector<uint8_t>& pdf, std::string& error, FileHandle* locked) {
    const FileHandle folder = OpenFolderIn(spool, true, error);
    if (!folder.valid()) return std::nullopt;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32], name[80];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // The process ID keeps two processes (one killed, its successor started
    // at once) from naming files alike; a name that exists all the same is
    // never replaced.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::snprintf(name, sizeof name, "%s-%06u-%d.job", stamp, sequence++ % 1000000, int(::getpid()));
        if (WriteSpooledFile(folder.get(), name, job, pdf, error, locked)) return std::string(name);
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::vector<SpooledJob> ListSpooledJobs(const std::filesystem::path& spool, std::string* error) {
    std::vector<SpooledJob> jobs;
    std::string why;
    const FileHandle folder = OpenFolderIn(spool, false, why);
    std::vector<std::string> names;
    if (!folder.valid() || !ListFolder(folder.get(), names, why)) {
        // A spool that was never made holds nothing; any other failure is said.
        struct stat st {};
        const bool missing = !folder.valid() && ::lstat(spool.c_str(), &st) != 0 && errno == ENOENT;
        if (error && !missing) *error = why;
        return jobs;
    }
    for (const std::string& name : names) {
        if (!IsSpooledJobName(name)) continue;
        const FileHandle file = OpenFileIn(folder.get(), name, O_RDONLY, why);
        auto parsed = file.valid() ? ParseHeader(file.get()) : std::nullopt;
        SpooledJob job = parsed ? parsed->job : SpooledJob{};
        job.file = name;
        job.damaged = !parsed;
        jobs.push_back(std::move(job));
    }
    std::sort(jobs.begin(), jobs.end(), [](const SpooledJob& a, const SpooledJob& b) { return a.file < b.file; });
    return jobs;
}

int RemoveLeftoverTemporaries(const std::filesystem::path& spool, std::string_view extension) {
    std::string why;
    const FileHandle folder = OpenFolderIn(spool, false, why);
    std::vector<std::string> names;
    if (!folder.valid() || !ListFolder(folder.get(), names, why)) return 0;
    int removed = 0;
    for (const std::string& name : names) {
        const size_t mark = name.find(".tmp-");
        const std::filesystem::path written = name.substr(0, mark == std::string::npos ? 0 : mark);
        if (mark == std::string::npos || written.extension() != extension) continue;
        const long pid = std::strtol(name.c_str() + mark + 5, nullptr, 10);
        // A writer that still runs may be writing it now.
        if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)) continue;
        removed += ::unlinkat(folder.get(), name.c_str(), 0) == 0;
    }
    return removed;
}

std::optional<std::vector<uint8_t>> ReadSpooledDocument(const std::filesystem::path& spool, const std::string& file,
                                                        SpooledJob* header) {
    std::string error;
    const FileHandle folder = OpenFolderIn(spool, false, error);
    const FileHandle job = folder.valid() && IsSpooledJobName(file) ? OpenFileIn(folder.get(), file, O_RDONLY, error) : FileHandle(-1);
    struct stat st {};
    const auto parsed = job.valid() ? ParseHeader(job.get()) : std::nullopt;
    if (!parsed || ::fstat(job.get(), &st) != 0 || uint64_t(st.st_size) <= parsed->headerBytes) return std::nullopt;
    std::vector<uint8_t> pdf(size_t(st.st_size) - parsed->headerBytes);
    if (!ReadAllAt(job.get(), pdf, off_t(parsed->headerBytes))) return std::nullopt;
    if (header) *header = parsed->job;
    return pdf;
}

namespace {

// Moves a job's file between two folders of the spool, durable in its new
// place before it counts.
bool MoveSpooledJob(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& file) {
    std::string error;
    const FileHandle folder = OpenFolderIn(from, false, error);
    if (!folder.valid() || !IsSpooledJobName(file)) return false;
    // Into the spool's own folder, never through a link planted in its place.
    const FileHandle target = OpenFolderIn(to, true, error);
    if (!target.valid() || ::renameat2(folder.get(), file.c_str(), target.get(), file.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    // Its new place durable first, so that no power loss finds it in neither.
    if (::fsync(target.get()) != 0) {
        ::renameat2(target.get(), file.c_str(), folder.get(), file.c_str(), RENAME_NOREPLACE);
        return false;
    }
    ::fsync(folder.get());  // an old name that comes back after a crash is moved again
    return true;
}

}  // namespace

bool MoveSpooledJobAside(const std::filesystem::path& spool, const std::string& file, const char* aside) {
    return MoveSpooledJob(spool, spool / aside, file);
}

bool MoveSpooledJobBack(const std::filesystem::path& spool, const std::string& file, const char* aside) {
    return MoveSpooledJob(spool / aside, spool, file);
}

std::vector<std::string> ListHeldAside(const std::filesystem::path& spool, const char* aside) {
    std::string error;
    std::vector<std::string> names;
    const FileHandle folder = OpenFolderIn(spool / aside, false, error);
    if (!folder.valid() || !ListFolder(folder.get(), names, error)) return {};
    std::erase_if(names, [](const std::string& name) { return !IsSpooledJobName(name); });
    std::sort(names.begin(), names.end());
    return names;
}

bool RemoveSpooledJob(const std::filesystem::path& spool, const std::string& file) {
    std::string error;
    const FileHandle folder = OpenFolderIn(spool, false, error);
    // unlinkat removes a link itself, never what it points to.
    return folder.valid() && IsSpooledJobName(file) && ::unlinkat(folder.get(), file.c_str(), 0) == 0;
}

SpoolLock::SpoolLock(const std::filesystem::path& spool, const std::string& file) {
    std::string error;
    const FileHandle folder = OpenFolderIn(spool, false, error);
    if (folder.valid() && IsSpooledJobName(file)) file_ = OpenFileIn(folder.get(), file, O_RDONLY, error);
    if (!file_.valid() || ::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) return;
    // Another party may have handed it over and removed it before we
    // locked: the name must still be this file's (its link count says
    // nothing, as the history keeps a second name of it).
    struct stat locked {}, named {};
    held_ = ::fstat(file_.get(), &locked) == 0 && ::fstatat(folder.get(), file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_ino == named.st_ino && locked.st_dev == named.st_dev;
}

}  // namespace vx
