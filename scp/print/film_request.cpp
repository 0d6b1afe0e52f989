#include "film_request.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stol(text);
}

}  // namespace

bool FollowsRequest(const std::string& aeTitle) {
    std::lock_guard guard(lock);
    const auto it = asRequested.find(aeTitle);
    return it != asRequested.end() && it->second;
}

int MaxCopies() { return maxCopies.load(); }

int ParseCopies(std::span<const uint8_t> value) {
    const auto n = Whole(Text(value));
    if (!n || *n < 1) return 1;
    return int(std::min<long>(*n, MaxCopies()));
}

uint8_t ParseDensity(std::span<const uint8_t> value) {
    const std::string text = Text(value);
    if (text == "WHITE") return 255;
    const auto density = Whole(text);
    if (!density) return 0;  // BLACK, and whatever cannot be read
    return uint8_t(std::lround(255.0 * std::pow(10.0, -double(*density) / 100.0)));
}

void ParseFilmBoxRequest(FilmRequest& r, std::span<const uint8_t> orientation, std::span<const uint8_t> filmSize,
                         std::span<const uint8_t> magnification, std::span<const uint8_t> border,
                         std::span<const uint8_t> empty) {
    r.landscape = Text(orientation) == "LANDSCAPE";
    const std::string size = Text(filmSize);
    r.filmSize = vx::FindFilmSize(size);
    const std::string magnify = Text(magnification);
    r.smooth = magnify != "REPLICATE" && magnify != "NONE";
    r.borderGray = ParseDensity(border);
    r.emptyGray = ParseDensity(empty);
}

uint32_t PrintedAsRequested(int copies, bool landscape, std::optional<size_t> media) {
    return uint32_t(std::clamp(copies, 1, 255)) | uint32_t(landscape) << 8 | uint32_t(media ? *media + 1 : 0) << 16;
}

}  // namespace pvx

PALISANDERVOX_API void SetFilmChoice(const char* aeTitle, int32_t asRequested) {
    std::lock_guard guard(pvx::lock);
    pvx::asRequested[aeTitle ? aeTitle : ""] = asRequested != 0;
}

PALISANDERVOX_API void ClearFilmChoices(void) {
    std::lock_guard guard(pvx::lock);
    pvx::asRequested.clear();
}

PALISANDERVOX_API void SetMaxCopies(int32_t copies) {
    if (copies > 0) pvx::maxCopies = copies;
}
