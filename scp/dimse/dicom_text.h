// Text values as their Specific Character Set (0008,0005) encodes them,
// turned into UTF-8 (PS3.5 6.1): the single-byte repertoires, UTF-8 and
// GB18030/GBK. Code extension (ISO 2022 escape sequences) is not read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pvx {

// The value in UTF-8, its padding gone and each control character a blank;
// nothing when the character set is not one of those read, or the bytes
// are not text in it. No character set (or ISO_IR 6) reads bytes above
// 0x7F as ISO_IR 100, as modalities that leave it out mean them.
std::optional<std::string> TextAsUtf8(std::span<const uint8_t> value, std::string_view specificCharacterSet);

// The first `count` characters of a UTF-8 text; whether it had more.
bool KeepCharacters(std::string& utf8, size_t count);

}  // namespace pvx
