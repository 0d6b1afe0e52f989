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
//   reprint ID COPIES [PRINTER]   a kept film printed again: "reprinted NEW"
//   retry           the spool retried: "retried PRINTED LEFT", then why films wait
//   retry NAME, discard NAME      a film of the spool put back, or discarded: "done"
// Each request line may end in a tab and the person who asks (see Caller).
// Root, the service's user and the members of its group are served; only
// root and the service's user may change the table ("refused: " otherwise).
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
