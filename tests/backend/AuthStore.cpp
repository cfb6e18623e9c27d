/*
 * Keeps users, sessions and refresh tokens in PostgreSQL and builds the session replies.
 * createSession() stores a first refresh token; refresh() marks the presented one revoked and
 * inserts a successor that names it as parent, which is how a repeated request finds the
 * replacement. Both end in sessionReply(), which signs an access token and embeds the user record
 * read by userIn() in the same transaction. Tokens are tied to a session row, so deleting that row
 * in logout() also stops refreshes. Writes last only if commit() is reached before the method
 * returns.
 */
#include "AuthStore.h"

namespace quorvel::testbackend {

namespace {

constexpr const char* kRole = "auth_admin";

// Builds an SQL expression that prints a timestamp in UTC with six decimals, for example
// 2025-03-07T10:00:00.500000Z; a null column stays null. The column name is pasted into the
// statement as it is, so pass fixed names, never request data.
std::string isoMicros(const std::string& column) {
    return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')";
}

}  // namespace

std::string AuthStore::createUser(const NewUser& user) {
    // The lease is declared before the transaction here and in the other methods: locals are
    // destroyed in reverse order, so the transaction ends before its connection is given back.
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), kRole, "{}");
    auto id = tx.scalar(
        "INSERT INTO auth.users (email, raw_user_meta_data) VALUES ($1, $2::jsonb) RETURNING id",
        {user.email, user.userMetadata.dump()});
    tx.commit();
    return id.value();
}

nlohmann::json AuthStore::createSession(const std::string& userId, const SessionOptions& options) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), kRole, "{}");
    // The lifetime for later refreshes and the reuse interval are stored on the session row, where
    // refresh() reads them. The first token's own lifetime is not stored; it goes straight into
    // the reply below. The interval is cast to float8 so that fractions of a second work.
    auto sessionId = tx.scalar(
        "INSERT INTO auth.sessions (user_id, access_token_ttl, refresh_reuse_interval) "
        "VALUES ($1, make_interval(secs => $2::bigint), make_interval(secs => $3::float8)) "
        "RETURNING id",
        {userId, std::to_string(options.refreshedTtl), std::to_string(options.reuseInterval)});
    const std::string token = randomToken(16);
    tx.exec("INSERT INTO auth.refresh_tokens (token, user_id, session_id) VALUES ($1, $2, $3)",
            {token, userId, sessionId});
    auto reply = sessionReply(tx, userId, sessionId.value(), token, options.accessTtl);
    tx.commit();
    reply["session_id"] = *sessionId;
    return reply;
}

AuthStore::RefreshOutcome AuthStore::refresh(const std::string& refreshToken) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), kRole, "{}");
    // The row lock makes two refreshes with one token take turns, so the second one sees the
    // first one's rotation.
    auto rows = tx.exec(
        "SELECT rt.user_id, rt.session_id, rt.revoked, "
        "       now() - rt.updated_at <= s.refresh_reuse_interval, "
        "       extract(epoch FROM s.access_token_ttl)::bigint "
        "FROM auth.refresh_tokens rt JOIN auth.sessions s ON s.id = rt.session_id "
        "WHERE rt.token = $1 FOR UPDATE OF rt",
        {refreshToken});
    // The inner join means that a token whose session row is gone is also reported as not found.
    // Nothing has been written at this point, so leaving without a commit loses nothing.
    if (rows.empty()) {
        return {.session = std::nullopt,
                .errorCode = "refresh_token_not_found",
                .errorMessage = "Invalid Refresh Token: Refresh Token Not Found"};
    }
    const auto& row = rows.front();
    const std::string userId = *row[0];
    const std::string sessionId = *row[1];
    // PostgreSQL sends booleans as the text "t" or "f".
    const bool revoked = *row[2] == "t";
    const bool withinReuseInterval = *row[3] == "t";
    const long long ttl = std::stoll(*row[4]);

    if (revoked) {
        // Looks for a successor that has not been rotated itself. If A was replaced by B and B by
        // C, presenting A again finds no live child, because B is revoked, and falls through to
        // the revocation below even within the interval.
        auto child = tx.scalar(
            "SELECT token FROM auth.refresh_tokens WHERE parent = $1 AND NOT revoked "
            "ORDER BY id DESC LIMIT 1",
            {refreshToken});
        if (withinReuseInterval && child) {
            // The repeat gets the same refresh token with a newly signed access token. No row is
            // changed, so the interval still counts from the rotation and repeats do not extend
            // it.
            auto reply = sessionReply(tx, userId, sessionId, *child, ttl);
            tx.commit();
            return {.session = std::move(reply), .errorCode = {}, .errorMessage = {}};
        }
        // A token presented again later may have been stolen: nothing of its family works any
        // more.
        tx.exec(
            "UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() "
            "WHERE session_id = $1 AND NOT revoked",
            {sessionId});
        // The caller gets an error, but the commit is needed: without it the revocation would not
        // last and the successor would go on working.
        tx.commit();
        return {.session = std::nullopt,
                .errorCode = "refresh_token_already_used",
                .errorMessage = "Invalid Refresh Token: Already Used"};
    }

    tx.exec("UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE token = $1",
            {refreshToken});
    const std::string next = randomToken(16);
    // The parent column holds the old token's text; the lookup for repeated requests depends on
    // it.
    tx.exec(
        "INSERT INTO auth.refresh_tokens (token, user_id, session_id, parent) "
        "VALUES ($1, $2, $3, $4)",
        {next, userId, sessionId, refreshToken});
    tx.exec("UPDATE auth.sessions SET updated_at = now() WHERE id = $1", {sessionId});
    auto reply = sessionReply(tx, userId, sessionId, next, ttl);
    tx.commit();
    return {.session = std::move(reply), .errorCode = {}, .errorMessage = {}};
}

// Lets the database build the record as JSON text and parses it. A null e-mail becomes an empty
// string, and confirmed_at repeats email_confirmed_at. Taking the caller's transaction lets it see
// changes not yet committed, which updateMetadata() relies on.
std::optional<nlohmann::json> AuthStore::userIn(Transaction& tx, const std::string& userId) {
    auto text = tx.scalar(
        "SELECT json_build_object("
        " 'id', id, 'aud', aud, 'role', role, 'email', coalesce(email, ''), "
        " 'email_confirmed_at', " +
            isoMicros("email_confirmed_at") + ", 'phone', '', 'confirmed_at', " +
            isoMicros("email_confirmed_at") + ", 'last_sign_in_at', " +
            isoMicros("last_sign_in_at") +
            ", 'app_metadata', raw_app_meta_data, 'user_metadata', raw_user_meta_data, "
            " 'identities', '[]'::json, 'created_at', " +
            isoMicros("created_at") + ", 'updated_at', " + isoMicros("updated_at") +
            ", 'is_anonymous', is_anonymous)::text FROM auth.users WHERE id = $1",
        {userId});
    if (!text) {
        return std::nullopt;
    }
    return nlohmann::json::parse(*text);
}

nlohmann::json AuthStore::sessionReply(Transaction& tx, const std::string& userId,
                                       const std::string& sessionId,
                                       const std::string& refreshToken, long long ttl) {
    // The user must exist: value() throws on an empty optional.
    auto user = userIn(tx, userId).value();
    const long long now = nowSeconds();
    // The clock is read once, so exp, iat and expires_at agree. A ttl of -1 puts exp one second
    // before iat and yields a token that has already expired.
    const long long expiresAt = now + ttl;
    nlohmann::json claims = {
        {"aud", "authenticated"},
        {"exp", expiresAt},
        {"iat", now},
        {"iss", issuer_},
        {"sub", userId},
        {"email", user["email"]},
        {"phone", ""},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"session_id", sessionId},
        {"is_anonymous", false},
    };
    return {
        {"access_token", jwt_.sign(claims)},
        {"token_type", "bearer"},
        {"expires_in", ttl},
        {"expires_at", expiresAt},
        {"refresh_token", refreshToken},
        {"user", std::move(user)},
    };
}

std::optional<nlohmann::json> AuthStore::user(const std::string& userId) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), kRole, "{}");
    auto result = userIn(tx, userId);
    tx.commit();
    return result;
}

bool AuthStore::sessionExists(const std::string& sessionId) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), kRole, "{}");
    // A malformed id in a validly signed token cannot occur; compare as text to stay total.
    auto found = tx.scalar("SELECT 1 FROM auth.sessions WHERE id::text = $1", {sessionId});
    tx.commit();
    return found.has_value();
}

std::optional<nlohmann::json> AuthStore::updateMetadata(const std::string& userId,
                                                        const nlohmann::json& data) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), kRole, "{}");
    // The merge is shallow: a key in the new data replaces the whole old value, nested objects
    // included. Keys sent as null are then removed: {"name":"Ada","old":1} merged with
    // {"old":null} leaves {"name":"Ada"}. Without null keys array_agg gives NULL, and subtracting
    // NULL would turn the whole column to NULL, hence the coalesce to an empty array.
    tx.exec(
        "UPDATE auth.users SET raw_user_meta_data = (raw_user_meta_data || $2::jsonb) - "
        " coalesce((SELECT array_agg(key) FROM jsonb_each($2::jsonb) WHERE value = 'null'), "
        "          '{}'::text[]), "
        " updated_at = now() WHERE id = $1",
        {userId, data.dump()});
    // If the user is gone, the update matches no row and this returns nothing, which the route
    // reports as an error.
    auto result = userIn(tx, userId);
    tx.commit();
    return result;
}

void AuthStore::logout(const std::string& userId, const std::string& sessionId, Scope scope) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), kRole, "{}");
    switch (scope) {
        case Scope::local:
            tx.exec("DELETE FROM auth.sessions WHERE id::text = $1", {sessionId});
            break;
        case Scope::global:
            tx.exec("DELETE FROM auth.sessions WHERE user_id = $1", {userId});
            break;
        // Keeps the calling session and deletes the user's remaining ones.
        case Scope::others:
            tx.exec("DELETE FROM auth.sessions WHERE user_id = $1 AND id::text <> $2",
                    {userId, sessionId});
            break;
    }
    tx.commit();
}

// Finds revoked tokens as well, and takes no row lock, so it does not hold up a refresh of the
// same token.
std::optional<std::string> AuthStore::ownerOfRefreshToken(const std::string& refreshToken) {
    auto lease = pool_.acquire();
    Transaction tx(lease.get(), kRole, "{}");
    auto owner =
        tx.scalar("SELECT user_id FROM auth.refresh_tokens WHERE token = $1", {refreshToken});
    tx.commit();
    return owner;
}

}  // namespace quorvel::testbackend
