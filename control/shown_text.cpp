/*
 * Makes bytes of unknown encoding fit to print or quote. ShownText and Json both pass their input
 * through ValidUtf8 first, which walks it one character at a time with CharacterLength, so their
 * own loops can go byte by byte and change only ASCII values.
 */
#include "shown_text.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

// The length of the well-formed character at the start of `text`, 0 when it begins none.
size_t CharacterLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so `text` must not be empty; the loop in ValidUtf8 sees to
    // that.
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range (RFC 3629 §4)
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so a character cut off at the end gives 0 and no byte past the end
    // is read.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const size_t n = CharacterLength(text);
        // One byte is dropped per failure, then decoding tries again: E2 82 41 becomes two U+FFFD
        // and "A".
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out;
}

std::string ShownText(std::string_view text, size_t most) {
    std::string shown;
    const std::string valid = ValidUtf8(text);
    // `most` bounds the bytes before escaping, so the result can be longer. With `most` 2 and "aé"
    // (61 C3 A9) the cut at 2 falls on A9 and moves back to 1, giving "a...".
    size_t cut = std::min(most, valid.size());
    while (cut > 0 && cut < valid.size() && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) --cut;
    const std::string_view kept = std::string_view(valid).substr(0, cut);
    for (const char c : kept) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(byte));
            shown += escaped;
        } else {
            shown += c;
        }
    }
    if (kept.size() < valid.size()) shown += "...";
    return shown;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : ValidUtf8(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace velmora
