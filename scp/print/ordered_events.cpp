/*
 * Prints and events share one queue under one lock, and entries are posted strictly from its
 * front.
 */
#include "ordered_events.h"

#include "printer_table.h"

namespace pvx {

void OrderedEvents::Post(uint16_t code, uint32_t value, std::string text) {
    std::lock_guard guard(lock_);
    // Empty means no print is running: Flush stops only at an unended one.
    if (waiting_.empty()) {
        PostServiceEvent(code, value, std::move(text));
    } else {
        waiting_.push_back({false, 0, false, code, value, std::move(text)});
    }
}

uint64_t OrderedEvents::BeginPrint() {
    std::lock_guard guard(lock_);
    waiting_.push_back({true, ++nextPrint_, false, 0, 0, {}});
    return nextPrint_;
}

void OrderedEvents::EndPrint(uint64_t print, uint16_t code, uint32_t value, std::string text) {
    std::lock_guard guard(lock_);
    for (Entry& e : waiting_) {
        if (e.isPrint && e.print == print) {
            e.ended = true;
            e.code = code;
            e.value = value;
            e.text = text;
        }
    }
    Flush();
}

// The caller holds lock_, which is not recursive, so this must not lock it again.
void OrderedEvents::Flush() {
    while (!waiting_.empty()) {
        const Entry& e = waiting_.front();
        // With prints 1 and 2 running, ending 2 first posts nothing; ending 1 then posts both in
        // order.
        if (e.isPrint && !e.ended) return;
        if (e.code != 0) PostServiceEvent(e.code, e.value, e.text);
        waiting_.pop_front();
    }
}

}  // namespace pvx
