/*
 * Keeps service events in order around prints that are still running. An event posted while the
 * queue holds anything waits behind it, and goes out once the prints ahead of it have ended. One
 * lock guards the queue, so posting, beginning and ending a print may come from different threads.
 */
#include "ordered_events.h"

#include "palisandervox.h"
#include "printer_table.h"

namespace pvx {

void OrderedEvents::Post(uint16_t code, uint32_t value) {
    std::lock_guard guard(lock_);
    if (waiting_.empty()) {
        PostServiceEvent(code, value);
    } else {
        waiting_.push_back({false, 0, false, false, code, value});
    }
}

uint64_t OrderedEvents::BeginPrint() {
    std::lock_guard guard(lock_);
    waiting_.push_back({true, ++nextPrint_, false, false, 0, 0});
    return nextPrint_;
}

void OrderedEvents::EndPrint(uint64_t print, bool printed) {
    std::lock_guard guard(lock_);
    for (Entry& e : waiting_) {
        if (e.isPrint && e.print == print) {
            e.ended = true;
            e.printed = printed;
        }
    }
    Flush();
}

void OrderedEvents::Flush() {
    while (!waiting_.empty()) {
        const Entry& e = waiting_.front();
        // Called with lock_ held. With prints 1 and 2 begun, ending 2 first posts nothing; ending
        // 1 then releases both.
        if (e.isPrint && !e.ended) return;
        if (!e.isPrint) {
            PostServiceEvent(e.code, e.value);
        } else if (e.printed) {
            PostServiceEvent(FilmPrinted, 0);
        }
        waiting_.pop_front();
    }
}

}  // namespace pvx
