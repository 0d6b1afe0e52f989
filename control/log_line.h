// The headless service's log: one line per event on standard output. Under
// systemd's journal (JOURNAL_STREAM set) each line starts with its priority
// as sd-daemon(3) describes (<3> error, <4> warning, <6> info) and carries
// no timestamp of ours, since the journal keeps one; elsewhere each line
// starts with the local time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

enum class Priority { Error = 3, Warning = 4, Info = 6 };

void LogLine(const std::string& text, Priority priority = Priority::Info);
// A notice the operator must see: on standard error as well when no journal
// takes standard output (under the journal once, as a warning or an error).
void LogNotice(const std::string& text, Priority priority = Priority::Warning);
// Whether standard output goes to the journal.
bool UnderJournal();

// The last lines logged (as many as the window's log shows), numbered from
// 1 in the order they were logged, for a window attached to the service.
struct RecentLine {
    uint64_t number;
    Priority priority;
    std::string text;
    std::string time;  // local, YYYY-MM-DD hh:mm:ss
};
inline constexpr size_t kRecentLines = 200;
std::vector<RecentLine> RecentLinesAfter(uint64_t number);

}  // namespace velmora
