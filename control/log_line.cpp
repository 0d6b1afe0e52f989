#include "log_line.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "command_usage.h"
#include "shown_text.h"

namespace velmora {

bool UnderJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    return stream && *stream;
}

void LogLine(const std::string& text, Priority priority) {
    const std::string shown = ShownText(text, 1000);
    if (UnderJournal()) {
        std::printf("<%d>%s\n", int(priority), shown.c_str());
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::printf("[%s] %s\n", stamp, shown.c_str());
    }
    std::fflush(stdout);
}

void LogNotice(const std::string& text, Priority priority) {
    if (!UnderJournal()) Tell(text);
    LogLine(text, priority);
}

}  // namespace velmora
