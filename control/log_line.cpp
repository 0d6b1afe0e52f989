/*
 * Each line logged goes two ways: a numbered copy with its local time into a bounded deque in
 * memory, and the text to standard output in the form its reader needs. RecentLinesAfter copies
 * from that deque, so a caller that passes the last number it saw gets only newer lines. One mutex
 * guards deque and counter together, which keeps the deque in number order.
 */
#include "log_line.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>

#include "command_usage.h"
#include "shown_text.h"

namespace velmora {
namespace {

std::mutex recentLock;
std::deque<RecentLine> recent;
uint64_t lastNumber = 0;

}  // namespace

std::vector<RecentLine> RecentLinesAfter(uint64_t number) {
    std::lock_guard guard(recentLock);
    std::vector<RecentLine> lines;
    for (const RecentLine& line : recent)
        if (line.number > number) lines.push_back(line);
    return lines;
}

bool UnderJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    return stream && *stream;
}

void LogLine(const std::string& text, Priority priority) {
    const std::string shown = ShownText(text, 1000);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    {
        std::lock_guard guard(recentLock);
        recent.push_back({++lastNumber, priority, shown, stamp});
        if (recent.size() > kRecentLines) recent.pop_front();
    }
    if (UnderJournal()) {
        std::printf("<%d>%s\n", int(priority), shown.c_str());
    } else {
        std::printf("[%s] %s\n", stamp, shown.c_str());
    }
    // Into a pipe or file, standard output is buffered in blocks; unflushed, a line could wait
    // there unseen.
    std::fflush(stdout);
}

void LogNotice(const std::string& text, Priority priority) {
    if (!UnderJournal()) Tell(text);
    LogLine(text, priority);
}

}  // namespace velmora
