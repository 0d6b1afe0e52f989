// Whole numbers as an operator writes them (in a command, a settings file,
// a form of the status page): digits only, no sign, no blanks, within
// bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

inline std::optional<int64_t> DigitsNumber(std::string_view text, int64_t least, int64_t most) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < least || value > most) return std::nullopt;
    return value;
}

}  // namespace velmora
