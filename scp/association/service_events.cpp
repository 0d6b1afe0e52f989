#include <atomic>

#include "printer_table.h"

namespace {
std::atomic<vx::EventQueue*> eventSink{nullptr};
}

PALISANDERVOX_API vx::EventQueue* SetMainHwnd(vx::EventQueue* sink) {
    eventSink.store(sink);
    return sink;
}

void pvx::PostServiceEvent(uint16_t code, uint32_t value) {
    if (vx::EventQueue* sink = eventSink.load()) sink->Post(code, value);
}
