// Who may use a called AE title: the calling AE titles and the peer
// addresses (IPv4 or IPv6, with a prefix length) its list allows. An AE
// title without a list is open to everyone. When a list names AE titles,
// the calling AE title must be one of them; when it names addresses, the
// peer must be in one of them; a list with both asks for both, so that a
// calling AE title, which any peer may send, does not open the title to
// every address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pvx {

// An address as IPv6 bytes (IPv4 as ::ffff:a.b.c.d), and how many of its
// leading bits a peer must share.
struct AddressPrefix {
    std::array<uint8_t, 16> bytes{};
    int bits = 128;
};
// "10.1.2.3", "10.0.0.0/8", "fe80::1", "2001:db8::/32"; nothing when the
// text is no address (an AE title, say) or its prefix length is too long.
std::optional<AddressPrefix> ReadAddressPrefix(const std::string& text);
bool InPrefix(const std::array<uint8_t, 16>& address, const AddressPrefix& prefix);

// Whether a peer may use the called AE title.
bool CallerAllowed(const std::string& calledAeTitle, const std::string& callingAeTitle,
                   const std::optional<std::array<uint8_t, 16>>& peer);

}  // namespace pvx
