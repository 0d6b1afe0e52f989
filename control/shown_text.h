// Texts that come from files or peers, made safe to show on a terminal or
// in a log: control characters escaped, the length bounded.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The text as valid UTF-8: each byte that begins no well-formed character
// (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF)
// becomes U+FFFD. What a file, a database or a peer gives back is never
// trusted to be UTF-8, and JSON and HTML must be.
std::string ValidUtf8(std::string_view text);
// Valid UTF-8 with control characters (and DEL) as \xNN; past `most` bytes
// the rest is cut (at a character's start) and "..." says so.
std::string ShownText(std::string_view text, size_t most = 200);
// A JSON string of the text as valid UTF-8: quotes, backslashes and control
// characters escaped.
std::string Json(const std::string& text);

}  // namespace velmora
