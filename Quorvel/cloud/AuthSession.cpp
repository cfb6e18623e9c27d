#include "cloud/AuthSession.h"

#include <algorithm>

#include "cloud/BackendError.h"
#include "cloud/IsoDate.h"
#include "core/storage/JsonCoding.h"

namespace quorvel {

namespace {

using Json = nlohmann::json;

/// The wire and the stored record differ only in key spelling and date form; one table of
/// fields drives both directions.
struct Naming {
    bool wire;
    const char* operator()(const char* snake, const char* camel) const {
        return wire ? snake : camel;
    }
};

Date readDate(const Json& value, bool wire) {
    if (wire) {
        return decodeIsoDate(json::readText<DecodingError>(value, "date"));
    }
    return dateFromReferenceSeconds(json::readNumber<DecodingError>(value, "date"));
}

Json writeDate(Date date) {
    return referenceSeconds(date);
}

// The shared field readers (core/JsonCoding.h), failing with the client's DecodingError.
const Json* find(const Json& object, const char* key) {
    return json::field<DecodingError>(object, key);
}

const Json& need(const Json& object, const char* key) {
    return json::requiredField<DecodingError>(object, key);
}

std::string readText(const Json& value) {
    return json::readText<DecodingError>(value);
}

Uuid readUuid(const Json& value) {
    return json::readUuid<DecodingError>(value);
}

std::optional<std::string> optText(const Json& object, const char* key) {
    if (const Json* value = find(object, key)) {
        return readText(*value);
    }
    return std::nullopt;
}

std::optional<Date> optDate(const Json& object, const char* key, bool wire) {
    if (const Json* value = find(object, key)) {
        return readDate(*value, wire);
    }
    return std::nullopt;
}

void putText(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

void putDate(Json& object, const char* key, const std::optional<Date>& value) {
    if (value) {
        object[key] = writeDate(*value);
    }
}

AuthIdentity readIdentity(const Json& json, bool wire) {
    const Naming n{wire};
    AuthIdentity identity{
        .id = optText(json, "id").value_or(""),
        .identityId = readUuid(need(json, n("identity_id", "identityId"))),
        .userId = readUuid(need(json, n("user_id", "userId"))),
        .identityData = std::nullopt,
        .provider = readText(need(json, "provider")),
        .createdAt = optDate(json, n("created_at", "createdAt"), wire),
        .lastSignInAt = optDate(json, n("last_sign_in_at", "lastSignInAt"), wire),
        .updatedAt = optDate(json, n("updated_at", "updatedAt"), wire),
    };
    if (const Json* data = find(json, n("identity_data", "identityData"))) {
        identity.identityData = *data;
    }
    return identity;
}

AuthFactor readFactor(const Json& json, bool wire) {
    const Naming n{wire};
    return AuthFactor{
        .id = readText(need(json, "id")),
        .friendlyName = optText(json, n("friendly_name", "friendlyName")),
        .factorType = readText(need(json, n("factor_type", "factorType"))),
        .status = readText(need(json, "status")),
        .createdAt = readDate(need(json, n("created_at", "createdAt")), wire),
        .updatedAt = readDate(need(json, n("updated_at", "updatedAt")), wire),
    };
}

AuthUser readUser(const Json& json, bool wire) {
    if (!json.is_object()) {
        throw DecodingError("user is not an object");
    }
    const Naming n{wire};
    AuthUser user{
        .id = readUuid(need(json, "id")),
        .aud = optText(json, "aud").value_or(""),
        .confirmationSentAt = optDate(json, n("confirmation_sent_at", "confirmationSentAt"), wire),
        .recoverySentAt = optDate(json, n("recovery_sent_at", "recoverySentAt"), wire),
        .emailChangeSentAt = optDate(json, n("email_change_sent_at", "emailChangeSentAt"), wire),
        .newEmail = optText(json, n("new_email", "newEmail")),
        .invitedAt = optDate(json, n("invited_at", "invitedAt"), wire),
        .actionLink = optText(json, n("action_link", "actionLink")),
        .email = optText(json, "email"),
        .phone = optText(json, "phone"),
        .createdAt = readDate(need(json, n("created_at", "createdAt")), wire),
        .confirmedAt = optDate(json, n("confirmed_at", "confirmedAt"), wire),
        .emailConfirmedAt = optDate(json, n("email_confirmed_at", "emailConfirmedAt"), wire),
        .phoneConfirmedAt = optDate(json, n("phone_confirmed_at", "phoneConfirmedAt"), wire),
        .lastSignInAt = optDate(json, n("last_sign_in_at", "lastSignInAt"), wire),
        .role = optText(json, "role"),
        .updatedAt = readDate(need(json, n("updated_at", "updatedAt")), wire),
    };
    // The API sends "" for an absent e-mail or phone; keep that as none.
    if (wire && user.email && user.email->empty()) {
        user.email.reset();
    }
    if (wire && user.phone && user.phone->empty()) {
        user.phone.reset();
    }
    if (const Json* meta = find(json, n("app_metadata", "appMetadata"));
        meta && meta->is_object()) {
        user.appMetadata = *meta;
    }
    if (const Json* meta = find(json, n("user_metadata", "userMetadata"));
        meta && meta->is_object()) {
        user.userMetadata = *meta;
    }
    if (const Json* anon = find(json, n("is_anonymous", "isAnonymous"));
        anon && anon->is_boolean()) {
        user.isAnonymous = anon->get<bool>();
    }
    if (const Json* list = find(json, "identities"); list && list->is_array()) {
        user.identities.emplace();
        for (const auto& item : *list) {
            user.identities->push_back(readIdentity(item, wire));
        }
    }
    if (const Json* list = find(json, "factors"); list && list->is_array()) {
        user.factors.emplace();
        for (const auto& item : *list) {
            user.factors->push_back(readFactor(item, wire));
        }
    }
    return user;
}

std::vector<std::string> readReasons(const Json& weak) {
    std::vector<std::string> reasons;
    if (auto it = weak.find("reasons"); it != weak.end() && it->is_array()) {
        for (const auto& reason : *it) {
            reasons.push_back(readText(reason));
        }
    }
    return reasons;
}

double readNumber(const Json& value) {
    return json::readNumber<DecodingError>(value);
}

}  // namespace

namespace {

/// Tokens go into headers later: one outside its alphabet makes the whole session unusable.
void checkTokens(const AuthSession& session) {
    if (!isAccessTokenText(session.accessToken)) {
        throw DecodingError("access token is not a JWT");
    }
    if (!isRefreshTokenText(session.refreshToken)) {
        throw DecodingError("refresh token has characters outside its alphabet");
    }
}

}  // namespace

AuthUser decodeWireUser(const Json& json) {
    return readUser(json, true);
}

AuthSession decodeWireSession(const Json& json, Date now) {
    if (!json.is_object()) {
        throw DecodingError("session is not an object");
    }
    AuthSession session{
        .providerToken = optText(json, "provider_token"),
        .providerRefreshToken = optText(json, "provider_refresh_token"),
        .accessToken = readText(need(json, "access_token")),
        .tokenType = optText(json, "token_type").value_or("bearer"),
        .expiresIn = readNumber(need(json, "expires_in")),
        .expiresAt = 0,
        .refreshToken = readText(need(json, "refresh_token")),
        .weakPasswordReasons = std::nullopt,
        .user = readUser(need(json, "user"), true),
    };
    checkTokens(session);
    if (const Json* at = find(json, "expires_at")) {
        session.expiresAt = readNumber(*at);
    } else {
        session.expiresAt = now.time_since_epoch().count() + session.expiresIn;
    }
    if (const Json* weak = find(json, "weak_password"); weak && weak->is_object()) {
        session.weakPasswordReasons = readReasons(*weak);
    }
    return session;
}

Json encodeStoredSession(const AuthSession& session) {
    const AuthUser& u = session.user;
    Json user = {
        {"id", u.id.uuidString()},
        {"appMetadata", u.appMetadata},
        {"userMetadata", u.userMetadata},
        {"aud", u.aud},
        {"createdAt", writeDate(u.createdAt)},
        {"updatedAt", writeDate(u.updatedAt)},
        {"isAnonymous", u.isAnonymous},
    };
    putDate(user, "confirmationSentAt", u.confirmationSentAt);
    putDate(user, "recoverySentAt", u.recoverySentAt);
    putDate(user, "emailChangeSentAt", u.emailChangeSentAt);
    putText(user, "newEmail", u.newEmail);
    putDate(user, "invitedAt", u.invitedAt);
    putText(user, "actionLink", u.actionLink);
    putText(user, "email", u.email);
    putText(user, "phone", u.phone);
    putDate(user, "confirmedAt", u.confirmedAt);
    putDate(user, "emailConfirmedAt", u.emailConfirmedAt);
    putDate(user, "phoneConfirmedAt", u.phoneConfirmedAt);
    putDate(user, "lastSignInAt", u.lastSignInAt);
    putText(user, "role", u.role);
    if (u.identities) {
        Json list = Json::array();
        for (const auto& i : *u.identities) {
            Json item = {{"id", i.id},
                         {"identityId", i.identityId.uuidString()},
                         {"userId", i.userId.uuidString()},
                         {"provider", i.provider}};
            if (i.identityData) {
                item["identityData"] = *i.identityData;
            }
            putDate(item, "createdAt", i.createdAt);
            putDate(item, "lastSignInAt", i.lastSignInAt);
            putDate(item, "updatedAt", i.updatedAt);
            list.push_back(std::move(item));
        }
        user["identities"] = std::move(list);
    }
    if (u.factors) {
        Json list = Json::array();
        for (const auto& f : *u.factors) {
            Json item = {{"id", f.id},
                         {"factorType", f.factorType},
                         {"status", f.status},
                         {"createdAt", writeDate(f.createdAt)},
                         {"updatedAt", writeDate(f.updatedAt)}};
            putText(item, "friendlyName", f.friendlyName);
            list.push_back(std::move(item));
        }
        user["factors"] = std::move(list);
    }
    Json json = {
        {"accessToken", session.accessToken},   {"tokenType", session.tokenType},
        {"expiresIn", session.expiresIn},       {"expiresAt", session.expiresAt},
        {"refreshToken", session.refreshToken}, {"user", std::move(user)},
    };
    putText(json, "providerToken", session.providerToken);
    putText(json, "providerRefreshToken", session.providerRefreshToken);
    if (session.weakPasswordReasons) {
        json["weakPassword"] = {{"reasons", *session.weakPasswordReasons}};
    }
    return json;
}

AuthSession decodeStoredSession(const Json& json) {
    if (!json.is_object()) {
        throw DecodingError("session is not an object");
    }
    AuthSession session{
        .providerToken = optText(json, "providerToken"),
        .providerRefreshToken = optText(json, "providerRefreshToken"),
        .accessToken = readText(need(json, "accessToken")),
        .tokenType = readText(need(json, "tokenType")),
        .expiresIn = readNumber(need(json, "expiresIn")),
        .expiresAt = readNumber(need(json, "expiresAt")),
        .refreshToken = readText(need(json, "refreshToken")),
        .weakPasswordReasons = std::nullopt,
        .user = readUser(need(json, "user"), false),
    };
    checkTokens(session);
    if (const Json* weak = find(json, "weakPassword"); weak && weak->is_object()) {
        session.weakPasswordReasons = readReasons(*weak);
    }
    return session;
}

namespace {

bool isBase64UrlCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

/// The claims of a JWT, read without checking the signature; none when malformed.
std::optional<Json> jwtClaims(const std::string& token) {
    const auto first = token.find('.');
    const auto second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos) {
        return std::nullopt;
    }
    std::string payload;
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = first + 1; i < second; ++i) {
        const char c = token[i];
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '-' || c == '+') {
            value = 62;
        } else if (c == '_' || c == '/') {
            value = 63;
        } else if (c == '=') {
            break;
        } else {
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            payload.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    Json claims = Json::parse(payload, nullptr, false);
    if (!claims.is_object()) {
        return std::nullopt;
    }
    return claims;
}

std::optional<double> numericClaim(const std::string& token, const char* name) {
    const auto claims = jwtClaims(token);
    if (!claims) {
        return std::nullopt;
    }
    auto value = claims->find(name);
    if (value == claims->end() || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

// Real access tokens are a few hundred bytes to a few kilobytes; refresh tokens a few dozen.
constexpr std::size_t kMaxAccessTokenLength = 16 * 1024;
constexpr std::size_t kMaxRefreshTokenLength = 512;

}  // namespace

std::optional<double> jwtExpiry(const std::string& token) {
    return numericClaim(token, "exp");
}

std::optional<double> jwtIssuedAt(const std::string& token) {
    return numericClaim(token, "iat");
}

bool isAccessTokenText(std::string_view token) {
    if (token.empty() || token.size() > kMaxAccessTokenLength) {
        return false;
    }
    bool segmentStart = true;
    for (const char c : token) {
        if (c == '.') {
            if (segmentStart) {
                return false;  // an empty segment
            }
            segmentStart = true;
        } else if (isBase64UrlCharacter(c)) {
            segmentStart = false;
        } else {
            return false;
        }
    }
    return !segmentStart;
}

bool isRefreshTokenText(std::string_view token) {
    return !token.empty() && token.size() <= kMaxRefreshTokenLength &&
           std::all_of(token.begin(), token.end(), isBase64UrlCharacter);
}

}  // namespace quorvel
