/*
 * Keeps binary session values in a keychain that holds only text, by converting them to base64 on
 * the way in and back on the way out. Storing encodes and saves, retrieving loads and decodes, and
 * removing passes straight through. Exceptions of the keychain are not caught here and reach the
 * caller. Encoder and decoder share one alphabet, so what one writes the other reads.
 */
#include "cloud/KeychainAuthStorage.h"

#include <array>

namespace quorvel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time. Entries start at -1 because 0 is a real value, that of "A".
// All 256 byte values have an entry, so any character can be looked up without a range check.
constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
    return table;
}

constexpr std::array<int, 256> kDecode = makeDecodeTable();

}  // namespace

KeychainAuthStorage::KeychainAuthStorage(std::shared_ptr<KeychainServicing> keychainService)
    : keychainService_(std::move(keychainService)) {}

void KeychainAuthStorage::store(const std::string& key, const Bytes& value) {
    keychainService_->save(encodeBase64(value), key);
}

// A missing item and undecodable text both come back as none, so the caller cannot tell them
// apart. An empty stored text is different: it decodes to an empty value.
std::optional<AuthLocalStorage::Bytes> KeychainAuthStorage::retrieve(const std::string& key) {
    const auto text = keychainService_->load(key);
    if (!text) {
        return std::nullopt;
    }
    return decodeBase64(*text);
}

void KeychainAuthStorage::remove(const std::string& key) {
    keychainService_->deleteItem(key);
}

std::string KeychainAuthStorage::encodeBase64(const Bytes& bytes) {
    std::string out;
    // Rounds up to whole groups of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is read out in four steps of 6 bits: 4D 61 6E
        // gives 19, 22, 5, 46, which is "TWFu".
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One left-over byte fills two characters, two bytes fill three, and "=" completes the group:
    // 4D becomes "TQ==", 4D 61 becomes "TWE=".
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<AuthLocalStorage::Bytes> KeychainAuthStorage::decodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding counts only in the last two places of the last group. Anywhere else "="
            // falls through to the table, where it is -1 and refused.
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) {
                return std::nullopt;  // data after padding
            }
            values[k] = kDecode[static_cast<unsigned char>(c)];
            if (values[k] < 0) {
                return std::nullopt;
            }
        }
        // For "TQ==" n is 0x4D0000 and yields the one byte 4D. "TR==" gives 0x4D1000, whose low 16
        // bits are not zero, so it is refused; each value thus has exactly one accepted text.
        const std::uint32_t n = (std::uint32_t(values[0]) << 18) |
                                (std::uint32_t(values[1]) << 12) | (std::uint32_t(values[2]) << 6) |
                                std::uint32_t(values[3]);
        // Bits under the padding must be zero, as in the canonical form.
        if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Each "=" stands for one byte fewer: three bytes without padding, two with one, one with
        // two.
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        }
    }
    return out;
}

}  // namespace quorvel
