// What the service counts for a supervisor: /metrics in the Prometheus
// text format (version 0.0.4), from the service's events, its history and
// spool, its printers and its memory.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Each event of the service, as it is logged: the refusals are counted.
void CountServiceEvent(uint16_t code, uint32_t value);
std::string MetricsText();
// A label value as the text format takes it.
std::string MetricLabel(const std::string& value);

}  // namespace velmora
