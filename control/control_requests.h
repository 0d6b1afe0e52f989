// What a running service answers on its control socket, one request line
// at a time:
//   status          "started", "paused", or "failed", the start's error number,
//                   its port and the reason, tab-separated
//   log N           the recent lines numbered above N: number, priority, text (tab-separated)
//   start, pause    as the window's buttons do; the answer is the status
//   table           the printer table's image in hex
//   table HEX       the table saved to the service's file and the service reloaded
//   reload          the configuration read again, as on SIGHUP
//   note TEXT       a line in the service's log: a change an administrator made
// Anything else is answered "error: " and why.
#pragma once

#include <mutex>
#include <string>

#include <sys/types.h>

#include "service_control.h"

namespace velmora {

struct ControlledService {
    ServiceState& state;
    std::mutex lock;  // one change of the service at a time, a reload's included
};

std::string AnswerControlRequest(ControlledService& service, const std::string& request, uid_t from);
// The status of a service as the status request answers it.
std::string StatusAnswer(const ServiceState& state);

}  // namespace velmora
