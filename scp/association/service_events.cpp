#include <mutex>
#include <shared_mutex>
#include <vector>

#include "printer_table.h"

namespace {

vx::EventQueue* eventSink = nullptr;
// Posts hold it shared, so that once SetMainHwnd has replaced the sink no
// post into the old one is still under way and the old sink may go.
std::shared_mutex sinkLock;

// What happened before the program had a log to tell it (the history set
// aside while the folders were opened, say) waits for the first sink.
struct EarlyEvent {
    uint16_t code;
    uint32_t value;
    std::string text;
};
constexpr size_t kMostEarlyEvents = 64;
std::mutex earlyLock;
std::vector<EarlyEvent> early;
bool sinkEverSet = false;

}  // namespace

PALISANDERVOX_API vx::EventQueue* SetMainHwnd(vx::EventQueue* sink) {
    std::unique_lock lock(sinkLock);
    eventSink = sink;
    std::lock_guard guard(earlyLock);
    if (sink && !sinkEverSet) {
        sinkEverSet = true;
        for (EarlyEvent& e : early) sink->Post(e.code, e.value, std::move(e.text));
        early.clear();
        early.shrink_to_fit();
    }
    return sink;
}

void pvx::PostServiceEvent(uint16_t code, uint32_t value, std::string text) {
    std::shared_lock lock(sinkLock);
    if (eventSink) return eventSink->Post(code, value, std::move(text));
    std::lock_guard guard(earlyLock);
    if (!sinkEverSet && early.size() < kMostEarlyEvents) early.push_back({code, value, std::move(text)});
}
