#include <shared_mutex>

#include "printer_table.h"

namespace {

vx::EventQueue* eventSink = nullptr;
// Posts hold it shared, so that once SetMainHwnd has replaced the sink no
// post into the old one is still under way and the old sink may go.
std::shared_mutex sinkLock;

}  // namespace

PALISANDERVOX_API vx::EventQueue* SetMainHwnd(vx::EventQueue* sink) {
    std::unique_lock lock(sinkLock);
    eventSink = sink;
    return sink;
}

void pvx::PostServiceEvent(uint16_t code, uint32_t value, std::string text) {
    std::shared_lock lock(sinkLock);
    if (eventSink) eventSink->Post(code, value, std::move(text));
}
