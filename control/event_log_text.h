// The event log's line for each service event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "palisandervox.h"

namespace velmora {

// The line for an event, from its code, value and text alone (never the
// live table); nothing for a code the log does not know.
std::optional<std::string> FormatServiceEvent(uint16_t code, uint32_t value, const std::string& text = {});

// Whether the event is a problem for the operator (a warning in the journal):
// a refused association, a film not printed, a kept film that cannot be.
bool IsProblem(uint16_t code);

// Status texts of the service.
inline constexpr char kStatusPaused[] = "当前状态：<暂停服务>";
inline constexpr char kStatusStarted[] = "当前状态：<启动成功>";
inline constexpr char kStatusStartFailed[] = "当前状态：<启动失败,请检查网络端口>";

}  // namespace velmora
