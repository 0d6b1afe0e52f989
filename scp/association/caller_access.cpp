/*
 * Keeps, for each called AE title, the calling titles and address prefixes that may use it, and
 * decides whether a peer gets in. SetAllowedCallers parses its text into a fresh map and swaps it
 * in under the lock; CallerAllowed takes a snapshot through Current and searches it with the lock
 * released. IPv4 and IPv6 share one 16-byte form, so a single prefix test serves both.
 */
#include "caller_access.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <arpa/inet.h>

#include "palisandervox.h"

namespace pvx {
namespace {

struct Allowed {
    std::vector<std::string> aeTitles;
    std::vector<AddressPrefix> addresses;
};
using Lists = std::map<std::string, Allowed>;  // by called AE title

// Replaced whole on a reload, so that an association never sees a list
// half made (an empty one would let everyone in).
std::mutex lock;
std::shared_ptr<const Lists> lists = std::make_shared<Lists>();

// The copied pointer keeps its map alive while the caller reads it, even if a reload replaces the
// lists meanwhile.
std::shared_ptr<const Lists> Current() {
    std::lock_guard guard(lock);
    return lists;
}

}  // namespace

std::optional<AddressPrefix> ReadAddressPrefix(const std::string& text) {
    const size_t slash = text.find('/');
    const std::string host = text.substr(0, slash);
    AddressPrefix prefix;
    in_addr v4{};
    int most = 128;
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        prefix.bytes[10] = prefix.bytes[11] = 0xFF;
        std::memcpy(prefix.bytes.data() + 12, &v4, 4);
        most = 32;
    } else if (::inet_pton(AF_INET6, host.c_str(), prefix.bytes.data()) != 1) {
        return std::nullopt;
    }
    int bits = most;
    if (slash != std::string::npos) {
        const std::string length = text.substr(slash + 1);
        // With three digits at most, std::stoi can neither throw nor overflow.
        if (length.empty() || length.size() > 3 || length.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        bits = std::stoi(length);
        if (bits > most) return std::nullopt;
    }
    prefix.bits = bits + (most == 32 ? 96 : 0);
    return prefix;
}

bool InPrefix(const std::array<uint8_t, 16>& address, const AddressPrefix& prefix) {
    const int whole = prefix.bits / 8, rest = prefix.bits % 8;
    if (!std::equal(address.begin(), address.begin() + whole, prefix.bytes.begin())) return false;
    // Also keeps a 128-bit prefix from reading byte 16, past the end of the array.
    if (rest == 0) return true;
    const uint8_t mask = uint8_t(0xFF << (8 - rest));
    return (address[size_t(whole)] & mask) == (prefix.bytes[size_t(whole)] & mask);
}

bool CallerAllowed(const std::string& calledAeTitle, const std::string& callingAeTitle,
                   const std::optional<std::array<uint8_t, 16>>& peer) {
    const auto all = Current();
    const auto it = all->find(calledAeTitle);
    if (it == all->end()) return true;
    const Allowed& allowed = it->second;
    const bool titleOk = allowed.aeTitles.empty() ||
                         std::find(allowed.aeTitles.begin(), allowed.aeTitles.end(), callingAeTitle) != allowed.aeTitles.end();
    // A peer whose address is unknown fails a list that names addresses.
    const bool addressOk = allowed.addresses.empty() ||
                           (peer && std::any_of(allowed.addresses.begin(), allowed.addresses.end(),
                                                [&](const AddressPrefix& p) { return InPrefix(*peer, p); }));
    return titleOk && addressOk;
}

}  // namespace pvx

// Returns 0, or the number, from 1, of the first bad line, and then the lists in force stay as
// they were. Blank lines are skipped but counted; null or empty text leaves no lists, which opens
// every title.
PALISANDERVOX_API int32_t SetAllowedCallers(const char* text) {
    auto replacement = std::make_shared<pvx::Lists>();
    std::istringstream in(text ? text : "");
    std::string line;
    int32_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string called, caller, extra;
        words >> called >> caller >> extra;
        if (called.empty()) continue;
        if (caller.empty() || !extra.empty() || called.size() > 16 || caller.size() > 64) return number;
        pvx::Allowed& allowed = (*replacement)[called];
        // The address reading comes first, so a caller that parses as one is never stored as an AE
        // title.
        if (const auto prefix = pvx::ReadAddressPrefix(caller)) {
            allowed.addresses.push_back(*prefix);
        } else if (caller.find('/') != std::string::npos || caller.size() > 16) {
            return number;  // meant as an address, and not one
        } else {
            allowed.aeTitles.push_back(caller);
        }
    }
    std::lock_guard guard(pvx::lock);
    pvx::lists = std::move(replacement);
    return 0;
}
