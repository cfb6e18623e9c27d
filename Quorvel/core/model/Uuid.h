#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// A 128-bit identifier, written in the canonical upper-case 8-4-4-4-12 form.
class Uuid {
  public:
    constexpr Uuid() = default;
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    /// A new random (version 4) identifier.
    static Uuid random();
    /// Parses the hyphenated form in either letter case; none for anything else.
    static std::optional<Uuid> parse(std::string_view text);
    /// For well-known identifiers written in the source; aborts on malformed text.
    static Uuid fromLiteral(std::string_view text);

    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
    friend bool operator==(const Uuid&, const Uuid&) = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quorvel

template <>
struct std::hash<quorvel::Uuid> {
    std::size_t operator()(const quorvel::Uuid& id) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : id.bytes()) {
            h = (h ^ b) * 1099511628211ull;
        }
        return h;
    }
};
