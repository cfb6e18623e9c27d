/*
 * Makes, reads and writes identifiers through libuuid, copying the 16 bytes between its raw array
 * and the class's own std::array. Text parsed in either case comes out in upper case.
 */
#include "core/model/Uuid.h"

#include <uuid/uuid.h>

#include <cstdlib>

namespace quorvel {

Uuid Uuid::random() {
    uuid_t raw;
    uuid_generate_random(raw);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = raw[i];
    }
    return Uuid{bytes};
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // uuid_parse accepts exactly 36 characters with hyphens at 8, 13, 18 and 23.
    if (text.size() != 36) {
        return std::nullopt;
    }
    // A string_view need not end in a null, but uuid_parse reads a C string, so the text is copied
    // and terminated.
    char buffer[37];
    text.copy(buffer, 36);
    buffer[36] = '\0';
    uuid_t raw;
    if (uuid_parse(buffer, raw) != 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = raw[i];
    }
    return Uuid{bytes};
}

Uuid Uuid::fromLiteral(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed) {
        std::abort();
    }
    return *parsed;
}

std::string Uuid::uuidString() const {
    uuid_t raw;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        raw[i] = bytes_[i];
    }
    // 36 characters plus the null that uuid_unparse_upper writes, which the returned string leaves
    // out.
    char buffer[37];
    uuid_unparse_upper(raw, buffer);
    return std::string(buffer, 36);
}

}  // namespace quorvel
