#include "web_password.h"

#include <cstdint>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace velmora {
namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr int kIterations = 200000;
constexpr size_t kSaltBytes = 16, kHashBytes = 32;

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

struct Parsed {
    int iterations = 0;
    std::vector<uint8_t> salt, hash;
};

bool Parse(const std::string& text, Parsed& p) {
    const size_t a = text.find(':'), b = text.find(':', a + 1), c = text.find(':', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos || text.substr(0, a) != kScheme)
        return false;
    const std::string count = text.substr(a + 1, b - a - 1);
    if (count.empty() || count.size() > 8 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    p.iterations = std::stoi(count);
    return p.iterations >= 1000 && FromHex(text.substr(b + 1, c - b - 1), p.salt) && p.salt.size() >= 8 &&
           FromHex(text.substr(c + 1), p.hash) && p.hash.size() == kHashBytes;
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
    return std::string(kScheme) + ":" + std::to_string(kIterations) + ":" + Hex(salt) + ":" +
           Hex(Derive(password, salt, kIterations));
}

bool IsPasswordHash(const std::string& text) {
    Parsed p;
    return Parse(text, p);
}

bool WebPasswordMatches(const std::string& hash, const std::string& password) {
    Parsed p;
    if (!Parse(hash, p)) return false;
    const std::vector<uint8_t> given = Derive(password, p.salt, p.iterations);
    return CRYPTO_memcmp(given.data(), p.hash.data(), kHashBytes) == 0;
}

}  // namespace velmora
