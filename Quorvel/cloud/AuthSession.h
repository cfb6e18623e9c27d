#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/Date.h"
#include "core/model/Uuid.h"

namespace quorvel {

// The signed-in session as the authentication API hands it out, and its two text forms: the
// API's snake_case JSON with ISO dates, and the stored record (camelCase keys, dates in seconds
// since 2001, expiresAt in seconds since 1970). Plain values; any thread.

struct AuthIdentity {
    std::string id;
    Uuid identityId;
    Uuid userId;
    std::optional<nlohmann::json> identityData{};
    std::string provider;
    std::optional<Date> createdAt{};
    std::optional<Date> lastSignInAt{};
    std::optional<Date> updatedAt{};

    friend bool operator==(const AuthIdentity&, const AuthIdentity&) = default;
};

struct AuthFactor {
    std::string id;
    std::optional<std::string> friendlyName{};
    std::string factorType;
    std::string status;
    Date createdAt;
    Date updatedAt;

    friend bool operator==(const AuthFactor&, const AuthFactor&) = default;
};

struct AuthUser {
    Uuid id;
    nlohmann::json appMetadata = nlohmann::json::object();
    nlohmann::json userMetadata = nlohmann::json::object();
    std::string aud;
    std::optional<Date> confirmationSentAt{};
    std::optional<Date> recoverySentAt{};
    std::optional<Date> emailChangeSentAt{};
    std::optional<std::string> newEmail{};
    std::optional<Date> invitedAt{};
    std::optional<std::string> actionLink{};
    std::optional<std::string> email{};
    std::optional<std::string> phone{};
    Date createdAt;
    std::optional<Date> confirmedAt{};
    std::optional<Date> emailConfirmedAt{};
    std::optional<Date> phoneConfirmedAt{};
    std::optional<Date> lastSignInAt{};
    std::optional<std::string> role{};
    Date updatedAt;
    std::optional<std::vector<AuthIdentity>> identities{};
    bool isAnonymous = false;
    std::optional<std::vector<AuthFactor>> factors{};

    friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

struct AuthSession {
    std::optional<std::string> providerToken{};
    std::optional<std::string> providerRefreshToken{};
    std::string accessToken;
    std::string tokenType;
    /// The access token's lifetime in seconds.
    double expiresIn = 0;
    /// Seconds since 1970: when the access token expires. The API's value is on the server's
    /// clock; the authentication client keeps it on this machine's clock instead.
    double expiresAt = 0;
    std::string refreshToken;
    std::optional<std::vector<std::string>> weakPasswordReasons{};
    AuthUser user;

    friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

/// Seconds before its expiry from which a token counts as expired, so that none is sent that
/// dies on the way.
inline constexpr double kSessionExpiryMargin = 30.0;

/// The API's user object. Throws DecodingError.
AuthUser decodeWireUser(const nlohmann::json& json);
/// The API's session object; `now` fills expires_at when the reply has only expires_in.
/// Throws DecodingError.
AuthSession decodeWireSession(const nlohmann::json& json, Date now);

/// The stored record.
nlohmann::json encodeStoredSession(const AuthSession& session);
/// Throws DecodingError, also for tokens outside their alphabets (as decodeWireSession does).
AuthSession decodeStoredSession(const nlohmann::json& json);

/// The `exp` claim of a JWT (seconds since 1970), read without checking the signature; none
/// when the token is malformed or has no numeric `exp`.
std::optional<double> jwtExpiry(const std::string& token);
/// The `iat` claim (seconds since 1970), read the same way.
std::optional<double> jwtIssuedAt(const std::string& token);

/// An access token as the backend issues it: a JWT, base64url segments joined by single dots,
/// of bounded length. Anything else (a line break, a space, a quote, a "+") is never stored or
/// sent in a header.
bool isAccessTokenText(std::string_view token);
/// A refresh token as the backend issues it: base64url characters (its older, shorter form
/// uses a subset), of bounded length.
bool isRefreshTokenText(std::string_view token);

}  // namespace quorvel
