/*
 * Converts a text value to UTF-8 through iconv, and cuts UTF-8 text to a number of characters.
 * TextAsUtf8 maps the character set term to an iconv encoding, trims the value, lets Converted do
 * the conversion and then blanks control characters; a failure at any stage gives nothing rather
 * than partial text.
 */
#include "dicom_text.h"

#include <cerrno>
#include <memory>

#include <iconv.h>

namespace pvx {
namespace {

// Defined Terms of Specific Character Set without code extension, and the
// encodings iconv knows them by.
constexpr struct { std::string_view term, encoding; } kCharacterSets[] = {
    {"ISO_IR 100", "ISO-8859-1"}, {"ISO_IR 101", "ISO-8859-2"}, {"ISO_IR 109", "ISO-8859-3"},
    {"ISO_IR 110", "ISO-8859-4"}, {"ISO_IR 144", "ISO-8859-5"}, {"ISO_IR 127", "ISO-8859-6"},
    {"ISO_IR 126", "ISO-8859-7"}, {"ISO_IR 138", "ISO-8859-8"}, {"ISO_IR 148", "ISO-8859-9"},
    {"ISO_IR 203", "ISO-8859-15"}, {"ISO_IR 166", "TIS-620"},  {"ISO_IR 192", "UTF-8"},
    {"GB18030", "GB18030"},       {"GBK", "GBK"},
};

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::optional<std::string> Converted(std::string_view text, const char* encoding) {
    const iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Made after the test above: (iconv_t)-1 is not null, so the closer would pass it to
    // iconv_close.
    const std::unique_ptr<void, IconvCloser> closer(cd);
    // A UTF-8 character takes at most 4 bytes and comes from at least one input byte, so 10 input
    // bytes get room for 44.
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* to = out.data();
    size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &to, &outLeft) == size_t(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::optional<std::string> TextAsUtf8(std::span<const uint8_t> value, std::string_view specificCharacterSet) {
    // The first value names the character set of text without escapes.
    std::string_view term = specificCharacterSet.substr(0, specificCharacterSet.find('\\'));
    term = Trimmed(term);
    if (specificCharacterSet.find('\\') != std::string_view::npos) return std::nullopt;  // code extension
    // Null marks a term not recognised so far; a match in the table replaces it. The table's views
    // cover whole string literals, so data() is NUL-terminated as iconv_open needs.
    const char* encoding = term.empty() || term == "ISO_IR 6" ? "ISO-8859-1" : nullptr;
    for (const auto& c : kCharacterSets)
        if (c.term == term) encoding = c.encoding.data();
    if (!encoding) return std::nullopt;
    const std::string_view text = Trimmed({reinterpret_cast<const char*>(value.data()), value.size()});
    std::optional<std::string> utf8 = Converted(text, encoding);
    if (!utf8) return std::nullopt;
    // The bytes of multi-byte UTF-8 characters are all 0x80 or above, so this changes only ASCII.
    for (char& c : *utf8)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return utf8;
}

bool KeepCharacters(std::string& utf8, size_t count) {
    size_t characters = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;  // a continuation byte
        // With "aéb" and a count of 2, the b at byte 3 is the third character, so the text is cut
        // to 3 bytes. A text of exactly `count` characters stays whole and gives false.
        if (characters++ == count) {
            utf8.resize(i);
            return true;
        }
    }
    return false;
}

}  // namespace pvx
