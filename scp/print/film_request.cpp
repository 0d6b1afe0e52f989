/*
 * Turns the padded text values a modality sends for its film into settings, and holds the two
 * settings shared by the process: the choice per called AE title and the bound on copies. The
 * parsers strip padding first and report through Taken whether the value was followed; one that
 * refuses leaves its output untouched, so a caller can keep what it had. The exported functions at
 * the end change the shared settings, the map under the mutex and the bound as an atomic read
 * without it.
 */
#include "film_request.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "palisandervox.h"

namespace pvx {
namespace {

std::mutex lock;
std::map<std::string, bool> asRequested;  // by called AE title
std::atomic<int> maxCopies{10};

// The value as text without its padding.
std::string Text(std::span<const uint8_t> value) {
    std::string text(value.begin(), value.end());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}

// A whole decimal number, or nothing.
std::optional<long> Whole(const std::string& text) {
    // Nine digits at most fit even a 32-bit long, so the conversion below cannot throw; a sign or
    // an inner space also gives nothing.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stol(text);
}

}  // namespace

bool FollowsRequest(const std::string& aeTitle) {
    std::lock_guard guard(lock);
    const auto it = asRequested.find(aeTitle);
    // A title without an entry counts as false, and looking it up adds none.
    return it != asRequested.end() && it->second;
}

int MaxCopies() { return maxCopies.load(); }

Taken ParseCopies(std::span<const uint8_t> value, int& copies) {
    const std::string text = Text(value);
    if (text.empty()) return copies = 1, Taken::AsSent;  // sent without a value: the default
    // Digits past what a number of copies can be are a large number, not no number.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto n = Whole(text);
    if (!digits || (n && *n < 1)) return Taken::Refused;
    // No number here means more than nine digits, as anything else was refused above. With the
    // bound at 10, "25" gives 10 and Replaced.
    if (!n || *n > MaxCopies()) {
        copies = MaxCopies();
        return Taken::Replaced;
    }
    copies = int(*n);
    return Taken::AsSent;
}

Taken ParseDensity(std::span<const uint8_t> value, uint8_t& gray) {
    const std::string text = Text(value);
    if (text == "BLACK") return gray = 0, Taken::AsSent;
    if (text == "WHITE") return gray = 255, Taken::AsSent;
    if (const auto density = Whole(text)) {
        // A density of 200 lets 1/100 of the light through: 255 x 0.01 = 2.55, rounded to 3.
        gray = uint8_t(std::lround(255.0 * std::pow(10.0, -double(*density) / 100.0)));
        return Taken::AsSent;
    }
    // Only a minus sign followed by a whole number is refused; other text, an empty value
    // included, falls through to black.
    if (!text.empty() && text[0] == '-' && Whole(text.substr(1))) return Taken::Refused;
    gray = 0;
    return Taken::Replaced;
}

Taken ParseOrientation(std::span<const uint8_t> value, bool& landscape) {
    const std::string text = Text(value);
    if (text != "PORTRAIT" && text != "LANDSCAPE") return Taken::Refused;
    landscape = text == "LANDSCAPE";
    return Taken::AsSent;
}

Taken ParseFilmSize(std::span<const uint8_t> value, size_t& filmSize) {
    filmSize = vx::FindFilmSize(Text(value));
    return filmSize < vx::kFilmSizeCount ? Taken::AsSent : Taken::Replaced;
}

Taken ParseMagnification(std::span<const uint8_t> value, bool smoothByDefault, bool& smooth) {
    const std::string text = Text(value);
    if (text == "REPLICATE" || text == "NONE") return smooth = false, Taken::AsSent;
    if (text == "BILINEAR" || text == "CUBIC") return smooth = true, Taken::AsSent;
    smooth = smoothByDefault;
    return Taken::Replaced;
}

Taken ParseImageSize(std::span<const uint8_t> value, double& mm) {
    const std::string text = Text(value);
    if (text.empty()) return mm = 0, Taken::AsSent;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "100mm" is refused, as are infinity and NaN, which
    // strtod accepts.
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v <= 0) return Taken::Refused;
    mm = v;
    return Taken::AsSent;
}

Taken ParseTrim(std::span<const uint8_t> value) {
    const std::string text = Text(value);
    return text == "YES" || text == "NO" ? Taken::AsSent : Taken::Refused;
}

uint32_t PrintedAsRequested(int copies, bool landscape, std::optional<size_t> media) {
    // The clamp keeps copies within their eight bits, clear of the landscape bit. Two copies,
    // landscape, media position 3 give 0x040102.
    return uint32_t(std::clamp(copies, 1, 255)) | uint32_t(landscape) << 8 | uint32_t(media ? *media + 1 : 0) << 16;
}

}  // namespace pvx

PALISANDERVOX_API void SetFilmChoice(const char* aeTitle, int32_t asRequested) {
    std::lock_guard guard(pvx::lock);
    // A null title is stored under the empty string.
    pvx::asRequested[aeTitle ? aeTitle : ""] = asRequested != 0;
}

PALISANDERVOX_API void ClearFilmChoices(void) {
    std::lock_guard guard(pvx::lock);
    pvx::asRequested.clear();
}

PALISANDERVOX_API void SetMaxCopies(int32_t copies) {
    // Zero or a negative number leaves the earlier bound in force, so the bound stays at least 1.
    if (copies > 0) pvx::maxCopies = copies;
}
