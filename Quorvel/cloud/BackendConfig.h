#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// Where the backend lives and the publishable key it expects. Plain value; any thread.
struct BackendConfig {
    /// The configured address without a trailing "/", for example "https://abcd.example.co".
    std::string baseUrl;
    /// The address's host as written, without the brackets of an IPv6 literal.
    std::string host;
    std::string publishableKey;
    /// "sb-" + the first non-empty label of the host + "-auth-token": the session's key in the
    /// session store, stable for one address.
    std::string sessionStorageKey;

    std::string authUrl() const { return baseUrl + "/auth/v1"; }
    std::string restUrl() const { return baseUrl + "/rest/v1"; }
    std::string functionsUrl() const { return baseUrl + "/functions/v1"; }

    /// None when the address is not an http(s) URL with a host (spaces and control characters
    /// are refused too), when it is plain http to anything but this machine (tokens would cross
    /// the network readable), or when the key is empty or holds a control character.
    static std::optional<BackendConfig> make(std::string_view url, std::string_view key);
};

/// Whether `host` names this machine: "localhost", 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

/// Percent-encodes everything but the unreserved characters (A–Z a–z 0–9 - . _ ~), so that no
/// value can change the shape of a URL it is put into.
std::string percentEncode(std::string_view text);

}  // namespace quorvel
