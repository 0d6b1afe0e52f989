/*
 * Hashes the status page's password with PBKDF2 and checks a given password against the stored
 * text. HashWebPassword writes the text; IsPasswordHash and WebPasswordMatches both read it
 * through Parse, so they agree on what is valid.
 */
#include "web_password.h"

#include <cstdint>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "hex_text.h"
#include "number_text.h"

namespace velmora {
namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr int kIterations = 200000;
constexpr size_t kSaltBytes = 16, kHashBytes = 32;

struct Parsed {
    int iterations = 0;
    std::vector<uint8_t> salt, hash;
};

bool Parse(const std::string& text, Parsed& p) {
    // With 200000 iterations the colons stand at 13, 20 and 53. If one is missing, a later search
    // may start over at 0, but the test below sees the npos.
    const size_t a = text.find(':'), b = text.find(':', a + 1), c = text.find(':', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos || text.substr(0, a) != kScheme)
        return false;
    const auto iterations = DigitsNumber(std::string_view(text).substr(a + 1, b - a - 1), 1000, 99999999);
    auto salt = BytesFromHex(std::string_view(text).substr(b + 1, c - b - 1));
    auto hash = BytesFromHex(std::string_view(text).substr(c + 1));
    // The hash must have exactly kHashBytes, because the comparison reads that many.
    if (!iterations || !salt || salt->size() < 8 || !hash || hash->size() != kHashBytes) return false;
    p = {int(*iterations), std::move(*salt), std::move(*hash)};
    return true;
}

std::vector<uint8_t> Derive(const std::string& password, const std::vector<uint8_t>& salt, int iterations) {
    std::vector<uint8_t> hash(kHashBytes);
    PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), iterations, EVP_sha256(),
                      int(hash.size()), hash.data());
    return hash;
}

}  // namespace

std::string HashWebPassword(const std::string& password) {
    std::vector<uint8_t> salt(kSaltBytes);
    RAND_bytes(salt.data(), int(salt.size()));
    return std::string(kScheme) + ":" + std::to_string(kIterations) + ":" + HexText(salt) + ":" +
           HexText(Derive(password, salt, kIterations));
}

bool IsPasswordHash(const std::string& text) {
    Parsed p;
    return Parse(text, p);
}

bool WebPasswordMatches(const std::string& hash, const std::string& password) {
    Parsed p;
    if (!Parse(hash, p)) return false;
    // The iterations come from the stored text, so hashes written with another count still work
    // after kIterations changes.
    const std::vector<uint8_t> given = Derive(password, p.salt, p.iterations);
    return CRYPTO_memcmp(given.data(), p.hash.data(), kHashBytes) == 0;
}

}  // namespace velmora
