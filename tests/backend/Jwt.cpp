/*
 * Builds and checks HS256 tokens of the form header.payload.signature, and supplies the unpadded
 * URL-safe base64 and random text used around them. Signing encodes both JSON parts, then appends
 * the HMAC of that exact text. Verifying goes the other way: it splits at the dots, decodes,
 * compares the signature, and looks at the expiry last. Peeking shares the splitting and decoding
 * but needs no secret.
 */
#include "Jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace quorvel::testbackend {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hmacSha256(const std::string& key, const std::string& data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
             &length) == nullptr) {
        throw std::runtime_error("HMAC failed");
    }
    // The buffer fits the largest digest OpenSSL has; only the first `length` bytes, 32 for
    // SHA-256, belong to the result.
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::optional<nlohmann::json> decodeSegment(const std::string& segment) {
    auto bytes = base64UrlDecode(segment);
    if (!bytes) {
        return std::nullopt;
    }
    // The last argument turns parse exceptions off, so bad JSON comes back as a discarded value.
    // Arrays and scalars are refused too, because the callers look up members by name.
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string base64UrlEncode(const std::string& bytes) {
    std::string out;
    // This is 4n/3 rounded up, the exact length without padding: 1 byte gives 2 characters, 3
    // bytes give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    unsigned value = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        value = (value << 8) | byte;
        bits += 8;
        // `bits` counts the low bits of `value` not yet written. Older bits may shift out of the
        // unsigned value harmlessly, since the mask keeps just the six wanted.
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(value >> bits) & 0x3F]);
        }
    }
    // Left-over bits are filled with zeros on the right. "M" (0x4D) yields 19, then its last bits
    // 01 become 010000 = 16, giving "TQ".
    if (bits > 0) {
        out.push_back(kAlphabet[(value << (6 - bits)) & 0x3F]);
    }
    return out;
}

std::optional<std::string> base64UrlDecode(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z') {
            digit = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            digit = c - '0' + 52;
        } else if (c == '-') {
            digit = 62;
        } else if (c == '_') {
            digit = 63;
        } else {
            // Padding with "=" ends up here as well, so only the unpadded form decodes.
            return std::nullopt;
        }
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        // For "TQ" the value reaches 19 * 64 + 16 = 1232 with 12 bits; shifting right by 4 gives
        // 77, which is "M".
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

std::string randomToken(size_t byteCount) {
    std::string bytes(byteCount, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(byteCount)) !=
        1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    // The text is longer than the byte count: 32 random bytes become 43 characters.
    return base64UrlEncode(bytes);
}

std::string Jwt::sign(const nlohmann::json& claims) const {
    const std::string input =
        base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64UrlEncode(claims.dump());
    return input + "." + base64UrlEncode(hmacSha256(secret_, input));
}

Jwt::Verified Jwt::verify(const std::string& token, long long nowSeconds,
                          long long leewaySeconds) const {
    const auto firstDot = token.find('.');
    const auto lastDot = token.rfind('.');
    // Fewer than two dots cannot make three parts. With more than two, the middle part contains a
    // dot, which the base64 decoder refuses.
    if (firstDot == std::string::npos || firstDot == lastDot) {
        return {.claims = std::nullopt, .failure = Failure::malformed};
    }
    const auto header = decodeSegment(token.substr(0, firstDot));
    auto claims = decodeSegment(token.substr(firstDot + 1, lastDot - firstDot - 1));
    const auto signature = base64UrlDecode(token.substr(lastDot + 1));
    if (!header || !claims || !signature || header->value("alg", "") != "HS256") {
        return {.claims = std::nullopt, .failure = Failure::malformed};
    }
    // The HMAC covers the text as received, not the JSON written out again, since another spelling
    // of the same claims would give another digest.
    const auto expected = hmacSha256(secret_, token.substr(0, lastDot));
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where they differ.
    if (expected.size() != signature->size() ||
        CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
        return {.claims = std::nullopt, .failure = Failure::badSignature};
    }
    const auto exp = claims->find("exp");
    // A token without a numeric "exp" counts as expired. With exp = 1000 and a leeway of 5, it
    // passes at 1004 and fails at 1005.
    if (exp == claims->end() || !exp->is_number() ||
        exp->get<double>() + static_cast<double>(leewaySeconds) <=
            static_cast<double>(nowSeconds)) {
        return {.claims = std::nullopt, .failure = Failure::expired};
    }
    return {.claims = std::move(claims), .failure = std::nullopt};
}

std::optional<nlohmann::json> Jwt::peek(const std::string& token) {
    const auto firstDot = token.find('.');
    const auto lastDot = token.rfind('.');
    if (firstDot == std::string::npos || firstDot == lastDot) {
        return std::nullopt;
    }
    return decodeSegment(token.substr(firstDot + 1, lastDot - firstDot - 1));
}

}  // namespace quorvel::testbackend
