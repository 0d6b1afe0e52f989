// Texts that come from files or peers, made safe to show on a terminal or
// in a log: control characters escaped, the length bounded.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Control characters (and DEL) as \xNN; past `most` bytes the rest is cut
// and "..." says so.
std::string ShownText(std::string_view text, size_t most = 200);
// A JSON string of the text: quotes, backslashes and control characters escaped.
std::string Json(const std::string& text);

}  // namespace velmora
