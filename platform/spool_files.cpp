#include "spool_files.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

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
    std::ostringstream header;
    header << kMagic << "\nprinter " << OneLine(job.printer) << "\ndocument " << OneLine(job.document) << "\naccepted "
           << OneLine(job.accepted) << "\n\n";
    const std::string head = header.str();
    if (!WriteFileWhole((spool / name).string(), {{reinterpret_cast<const uint8_t*>(head.data()), head.size()}, pdf}, error))
        return std::nullopt;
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

SpoolLock::SpoolLock(const std::filesystem::path& spool, const std::string& file)
    : file_(::open((spool / file).c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!file_.valid() || ::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) return;
    // Another party may have handed it over and removed it before we locked.
    struct stat st {};
    held_ = ::fstat(file_.get(), &st) == 0 && st.st_nlink > 0;
}

}  // namespace vx
