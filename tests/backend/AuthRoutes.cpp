/*
 * Answers the auth endpoints: handle() picks a route by exact path and method, and the user and
 * logout routes first go through authenticate(), which checks the Bearer token and then that its
 * session still exists. A failed check has already written the error reply, so a route that gets
 * nothing back must return without touching the response. The token route asks for no Bearer
 * token, since the refresh token in the body is the credential. Error bodies take the form that
 * fits the API version named by the client. Users and sessions live in the store; the routes keep
 * no state between requests.
 */
#include "AuthRoutes.h"

#include "Http.h"

namespace quorvel::testbackend {

namespace {

constexpr const char* kApiVersion = "2024-01-01";

/// Clients that name API version 2024-01-01 or later get {"code","message"}; older ones the
/// earlier form with the HTTP status as "code".
void sendAuthError(const httplib::Request& req, httplib::Response& res, int status,
                   const std::string& code, const std::string& message) {
    const auto version = req.get_header_value("X-Supabase-Api-Version");
    // Dates written as YYYY-MM-DD sort as text in date order, so a string comparison is enough:
    // "2023-12-31" gets the older form, "2024-01-01" the newer. The length check keeps out other
    // text that would sort higher, such as "latest". A missing header reads as empty and gets the
    // older form.
    if (version.size() == 10 && version >= kApiVersion) {
        sendJson(res, status, {{"code", code}, {"message", message}});
    } else {
        sendJson(res, status, {{"code", status}, {"error_code", code}, {"msg", message}});
    }
}

}  // namespace

void AuthRoutes::handle(const httplib::Request& req, httplib::Response& res) {
    // Set before the dispatch, so that error replies carry the version too.
    res.set_header("X-Supabase-Api-Version", kApiVersion);
    if (req.path == "/auth/v1/token" && req.method == "POST") {
        refresh(req, res);
    } else if (req.path == "/auth/v1/user" && req.method == "GET") {
        getUser(req, res);
    } else if (req.path == "/auth/v1/user" && req.method == "PUT") {
        updateUser(req, res);
    } else if (req.path == "/auth/v1/logout" && req.method == "POST") {
        logout(req, res);
    } else {
        sendAuthError(req, res, 404, "not_found", "Not Found");
    }
}

std::optional<AuthRoutes::Caller> AuthRoutes::authenticate(const httplib::Request& req,
                                                           httplib::Response& res) {
    const auto token = bearerToken(req);
    if (!token) {
        sendAuthError(req, res, 401, "no_authorization", "This endpoint requires a Bearer token");
        return std::nullopt;
    }
    // The auth server allows no clock leeway.
    const auto verified = jwt_.verify(*token, nowSeconds(), 0);
    // Expiry gets its own text because the client can cure it with a refresh; the other failures
    // share one message. The code is bad_jwt in both cases.
    if (!verified.claims) {
        const char* why = verified.failure == Jwt::Failure::expired
                              ? "invalid JWT: unable to parse or verify signature, token has "
                                "invalid claims: token is expired"
                              : "invalid JWT: unable to parse or verify signature";
        sendAuthError(req, res, 403, "bad_jwt", why);
        return std::nullopt;
    }
    const auto& claims = *verified.claims;
    const auto sub = claims.value("sub", "");
    const auto sessionId = claims.value("session_id", "");
    if (sub.empty()) {
        sendAuthError(req, res, 403, "bad_jwt", "invalid claim: missing sub claim");
        return std::nullopt;
    }
    // A signed, unexpired token is not enough here: logout deletes the session row, and from then
    // on the token is refused by these routes although its signature still verifies.
    if (sessionId.empty() || !store_.sessionExists(sessionId)) {
        sendAuthError(req, res, 403, "session_not_found",
                      "Session from session_id claim in JWT does not exist");
        return std::nullopt;
    }
    return Caller{.userId = sub, .sessionId = sessionId};
}

void AuthRoutes::refresh(const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("grant_type") != "refresh_token") {
        sendAuthError(req, res, 400, "validation_failed", "unsupported_grant_type");
        return;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value. The checks below run
    // in this order because looking up a key is only meaningful on an object, and
    // get<std::string>() throws on another type.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("refresh_token") ||
        !body["refresh_token"].is_string() || body["refresh_token"].get<std::string>().empty()) {
        sendAuthError(req, res, 400, "validation_failed", "Refresh Token required");
        return;
    }
    auto outcome = store_.refresh(body["refresh_token"].get<std::string>());
    // The store supplies code and message for a refused token, so unknown and already used tokens
    // both end here with status 400.
    if (!outcome.session) {
        sendAuthError(req, res, 400, outcome.errorCode, outcome.errorMessage);
        return;
    }
    sendJson(res, 200, *outcome.session);
}

void AuthRoutes::getUser(const httplib::Request& req, httplib::Response& res) {
    const auto caller = authenticate(req, res);
    if (!caller) {
        return;
    }
    // The session was checked in an earlier transaction, so the user can have been deleted in
    // between; that is why a missing record is still handled.
    const auto user = store_.user(caller->userId);
    if (!user) {
        sendAuthError(req, res, 403, "user_not_found", "User from sub claim in JWT does not exist");
        return;
    }
    sendJson(res, 200, *user);
}

void AuthRoutes::updateUser(const httplib::Request& req, httplib::Response& res) {
    const auto caller = authenticate(req, res);
    if (!caller) {
        return;
    }
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() ||
        (body.contains("data") && !body["data"].is_object())) {
        sendAuthError(req, res, 400, "validation_failed", "Could not read User Update params");
        return;
    }
    // Only user metadata is ever changed here; e-mail and password changes are not served.
    const auto data = body.value("data", nlohmann::json::object());
    const auto user = store_.updateMetadata(caller->userId, data);
    if (!user) {
        sendAuthError(req, res, 403, "user_not_found", "User from sub claim in JWT does not exist");
        return;
    }
    sendJson(res, 200, *user);
}

void AuthRoutes::logout(const httplib::Request& req, httplib::Response& res) {
    const auto caller = authenticate(req, res);
    if (!caller) {
        return;
    }
    // A missing scope means global, the widest one. An empty "scope=" is present, matches none of
    // the names and gets a 400.
    const auto scopeText = req.has_param("scope") ? req.get_param_value("scope") : "global";
    AuthStore::Scope scope;
    if (scopeText == "global") {
        scope = AuthStore::Scope::global;
    } else if (scopeText == "local") {
        scope = AuthStore::Scope::local;
    } else if (scopeText == "others") {
        scope = AuthStore::Scope::others;
    } else {
        sendAuthError(req, res, 400, "validation_failed",
                      "Unsupported logout scope \"" + scopeText + "\"");
        return;
    }
    store_.logout(caller->userId, caller->sessionId, scope);
    res.status = 204;
}

}  // namespace quorvel::testbackend
