// The status page's credential for actions (and for reading from another
// machine): kept only as a salted PBKDF2-HMAC-SHA256 hash, written as one
// word "pbkdf2-sha256:ITERATIONS:SALT:HASH" (salt and hash in hex).
#pragma once

#include <string>

namespace velmora {

std::string HashWebPassword(const std::string& password);
bool IsPasswordHash(const std::string& text);
// Whether the password is the one hashed; in a time that does not depend on
// how much of it matched.
bool WebPasswordMatches(const std::string& hash, const std::string& password);

}  // namespace velmora
