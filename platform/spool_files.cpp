#include "spool_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {
namespace {

constexpr char kMagic[] = "velmora-spool 1";

std::atomic<unsigned> sequence{0};

// Writes every byte; false on a short or failed write (a full disk, say).
bool WriteAll(int fd, const void* data, size_t size, std::string& error) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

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

std::optional<Parsed> ParseHeader(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kMagic) return std::nullopt;
    Parsed p;
    p.headerBytes = line.size() + 1;
    while (std::getline(in, line)) {
        p.headerBytes += line.size() + 1;
        if (line.empty()) return p;
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "printer") p.job.printer = value;
        if (key == "document") p.job.document = value;
        if (key == "accepted") p.job.accepted = value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteSpooledJob(const std::filesystem::path& spool, const SpooledJob& job,
                                           const std::vector<uint8_t>& pdf, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(spool, ec);
    if (ec) {
        error = ec.message();
        return std::nullopt;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32], name[64];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    std::snprintf(name, sizeof name, "%s-%06u.job", stamp, sequence++ % 1000000);
    const std::filesystem::path target = spool / name, temporary = spool / (std::string(name) + ".tmp");

    std::ostringstream header;
    header << kMagic << "\nprinter " << OneLine(job.printer) << "\ndocument " << OneLine(job.document) << "\naccepted "
           << OneLine(job.accepted) << "\n\n";
    const std::string head = header.str();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    bool ok = WriteAll(fd, head.data(), head.size(), error) && WriteAll(fd, pdf.data(), pdf.size(), error);
    if (ok && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    // The rename itself is made durable with the folder.
    if (const int dir = ::open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::string(name);
}

std::vector<SpooledJob> ListSpooledJobs(const std::filesystem::path& spool) {
    std::vector<SpooledJob> jobs;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(spool, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() != ".job") continue;
        if (auto parsed = ParseHeader(it->path())) {
            parsed->job.file = it->path().filename().string();
            jobs.push_back(parsed->job);
        }
    }
    std::sort(jobs.begin(), jobs.end(), [](const SpooledJob& a, const SpooledJob& b) { return a.file < b.file; });
    return jobs;
}

std::optional<std::vector<uint8_t>> ReadSpooledDocument(const std::filesystem::path& spool, const std::string& file) {
    const auto parsed = ParseHeader(spool / file);
    if (!parsed) return std::nullopt;
    std::ifstream in(spool / file, std::ios::binary);
    in.seekg(std::streamoff(parsed->headerBytes));
    std::vector<uint8_t> pdf{std::istreambuf_iterator<char>(in), {}};
    if (pdf.empty()) return std::nullopt;
    return pdf;
}

bool RemoveSpooledJob(const std::filesystem::path& spool, const std::string& file) {
    if (file.find('/') != std::string::npos || std::filesystem::path(file).extension() != ".job") return false;
    std::error_code ec;
    return std::filesystem::remove(spool / file, ec);
}

SpoolLock::SpoolLock(const std::filesystem::path& spool, const std::string& file) {
    fd_ = ::open((spool / file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) return;
    // Another party may have handed it over and removed it before we locked.
    struct stat st {};
    held_ = ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
}

SpoolLock::~SpoolLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vx
