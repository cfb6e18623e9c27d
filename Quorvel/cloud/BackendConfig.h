#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// Where the backend lives and the publishable key it expects. Plain value; any thread.
struct BackendConfig {
    /// The configured address without a trailing "/", for example "https://abcd.example.co".
    std::string baseUrl;
    std::string publishableKey;
    /// "sb-" + the first non-empty label of the host + "-auth-token": the session's key in the
    /// session store, stable for one address.
    std::string sessionStorageKey;

    std::string authUrl() const { return baseUrl + "/auth/v1"; }
    std::string restUrl() const { return baseUrl + "/rest/v1"; }
    std::string functionsUrl() const { return baseUrl + "/functions/v1"; }

    /// None when the address is not an http(s) URL with a host (spaces and control characters
    /// are refused too), or the key is empty.
    static std::optional<BackendConfig> make(std::string_view url, std::string_view key);
};

/// Percent-encodes everything but the unreserved characters (A–Z a–z 0–9 - . _ ~), so that no
/// value can change the shape of a URL it is put into.
std::string percentEncode(std::string_view text);

}  // namespace quorvel
