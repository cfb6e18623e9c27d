#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/AuthClient.h"
#include "cloud/AuthLocalStorage.h"
#include "support/FakeClock.h"

namespace quorvel::test {

/// A session store in memory, safe from any thread; counts its writes.
class MemoryAuthStorage final : public AuthLocalStorage {
  public:
    void store(const std::string& key, const Bytes& value) override {
        std::lock_guard lock(mutex_);
        values_[key] = value;
        ++stores;
    }
    std::optional<Bytes> retrieve(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional<Bytes>(it->second);
    }
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }
    std::optional<nlohmann::json> json(const std::string& key) {
        auto bytes = retrieve(key);
        if (!bytes) {
            return std::nullopt;
        }
        return nlohmann::json::parse(bytes->begin(), bytes->end());
    }
    std::atomic<int> stores{0};

  private:
    std::mutex mutex_;
    std::map<std::string, Bytes> values_;
};

/// Refresh retries that do not hold a test up: three attempts a millisecond apart.
inline RefreshRetryPolicy quickRefreshRetry() {
    return RefreshRetryPolicy{
        .delays = {std::chrono::milliseconds{1}, std::chrono::milliseconds{1}},
        .window = std::chrono::seconds{5},
        .attemptTimeout = std::chrono::seconds{4},
    };
}

/// The authentication client on a settable clock, with quick retries.
inline AuthClientOptions settableAuthOptions(const std::shared_ptr<FakeClock>& clock) {
    return AuthClientOptions{.uptime = clock, .refreshRetry = quickRefreshRetry()};
}

/// A JWT-shaped token whose payload carries `exp` and, when given, `iat` (the signature is
/// never checked by clients).
inline std::string fakeJwt(double exp, const std::string& marker = "t",
                           std::optional<double> iat = std::nullopt) {
    auto b64url = [](const std::string& in) {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string out;
        unsigned buffer = 0;
        int bits = 0;
        for (unsigned char c : in) {
            buffer = (buffer << 8) | c;
            bits += 8;
            while (bits >= 6) {
                bits -= 6;
                out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
            }
        }
        if (bits > 0) {
            out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
        }
        return out;
    };
    nlohmann::json claims = {{"exp", static_cast<long long>(exp)}, {"m", marker}};
    if (iat) {
        claims["iat"] = static_cast<long long>(*iat);
    }
    return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(claims.dump()) + ".sig";
}

/// A user object as the authentication API sends it.
inline nlohmann::json wireUser(const std::string& id, const std::string& email = "a@example.org") {
    return {{"id", id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"email", email},
            {"app_metadata", {{"provider", "email"}}},
            {"user_metadata", nlohmann::json::object()},
            {"created_at", "2026-01-02T03:04:05.123456Z"},
            {"updated_at", "2026-01-02T03:04:06+00:00"},
            {"is_anonymous", false}};
}

}  // namespace quorvel::test
