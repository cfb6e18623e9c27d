#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace quorvel::testbackend {

/// HS256 access tokens, signed and checked with the backend's secret.
/// Thread contract: immutable after construction; any thread.
class Jwt {
  public:
    explicit Jwt(std::string secret) : secret_(std::move(secret)) {}

    std::string sign(const nlohmann::json& claims) const;

    enum class Failure { malformed, badSignature, expired };
    struct Verified {
        std::optional<nlohmann::json> claims;
        std::optional<Failure> failure;
    };
    /// Checks the signature and that `exp` is later than now minus `leewaySeconds`.
    Verified verify(const std::string& token, long long nowSeconds, long long leewaySeconds) const;

    /// The payload without any check: only for telling whose request it was.
    static std::optional<nlohmann::json> peek(const std::string& token);

  private:
    std::string secret_;
};

inline long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string base64UrlEncode(const std::string& bytes);
std::optional<std::string> base64UrlDecode(const std::string& text);
/// `byteCount` random bytes as URL-safe text.
std::string randomToken(size_t byteCount);

}  // namespace quorvel::testbackend
