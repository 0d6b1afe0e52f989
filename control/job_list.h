// The films' history as the operator reads it (the command line, the
// status page, the window): rows of "jobs.db" in the configuration folder,
// read-only and with every filter a bound value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct JobRow {
    int64_t id = 0;
    std::string time, status, printer, callingAe, calledAe, label, info, peer, document, uid, updated;
    int copies = 1;
    std::string kept;     // its document's file in films/; empty when no longer kept
    int64_t reprintOf = 0;
};

struct JobFilter {
    int64_t id = 0;       // one job
    int64_t before = 0;   // jobs older than this one (paging)
    std::string since, ae, printer, status;
    int limit = 100;
};

// The statuses a job's record takes, in the order a film goes (the
// history's own names of its states, each once).
const std::vector<std::string>& JobStatuses();

std::filesystem::path JobHistoryPath();
std::filesystem::path KeptFilmsFolder();
// The name of a kept film's preview, or of its thumbnail, in that folder.
std::string KeptPictureName(int64_t id, bool thumbnail);
// The rows, newest first; nothing, with the reason, when the history cannot
// be read (none yet: an empty list).
std::optional<std::vector<JobRow>> ReadJobs(const JobFilter& filter, std::string& error);
// How many records the history has of each status.
std::map<std::string, int64_t> CountJobsByStatus();
// The row as JSON (numbers as numbers).
std::string JobJson(const JobRow& row);

}  // namespace velmora
