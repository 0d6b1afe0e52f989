// The history of the films: one row per print job in "jobs.db" (SQLite, in
// WAL mode) in the service's state folder — when and from whom it came,
// its printer and copies, its status as the film goes. The service never
// stops printing because of its history: a history that cannot be written
// is left behind, and a damaged one is set aside (with a line) for a new one.
#pragma once

#include <cstdint>
#include <string>

#include "print_jobs.h"

namespace pvx {

inline constexpr char kJobHistoryFile[] = "jobs.db";

// The history in that folder from now on (empty: none).
void OpenJobHistory(const std::string& folder);
// A new job's row; its ID in the history (0: no history).
int64_t RecordNewJob(const JobRecord& record);
// The job's status changed.
void RecordJobStatus(const std::string& uid, ExecutionStatus status, const std::string& info);
// The status as the operator reads it: accepted, in the spool, handed to
// the printer, printed, failed.
std::string OperatorStatus(ExecutionStatus status, const std::string& info);

}  // namespace pvx
