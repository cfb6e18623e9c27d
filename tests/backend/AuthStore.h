#pragma once

#include "Database.h"
#include "Jwt.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel::testbackend {

/// Users, sessions and rotating refresh tokens in the auth tables, and the access tokens for
/// them. Every method runs one transaction of its own as the auth role.
/// Thread contract: any request thread; blocks on the database.
class AuthStore {
  public:
    AuthStore(ConnectionPool& pool, const Jwt& jwt, std::string issuer)
        : pool_(pool), jwt_(jwt), issuer_(std::move(issuer)) {}

    struct NewUser {
        std::optional<std::string> email;
        nlohmann::json userMetadata = nlohmann::json::object();
    };
    /// Creates the user (the database gives it a personal workspace); returns its id.
    std::string createUser(const NewUser& user);

    struct SessionOptions {
        long long accessTtl = 3600;     // life of the first access token, seconds
        long long refreshedTtl = 3600;  // life of the ones later refreshes issue
        double reuseInterval = 10;      // seconds a rotated refresh token still gets its successor
    };
    /// Opens a session for the user. Returns the session reply.
    nlohmann::json createSession(const std::string& userId, const SessionOptions& options);

    struct RefreshOutcome {
        std::optional<nlohmann::json> session;
        std::string errorCode;  // set when there is no session
        std::string errorMessage;
    };
    /// Rotates the refresh token. A token rotated within the session's reuse interval returns
    /// the replacement issued for it; a reuse after that revokes the whole token family.
    RefreshOutcome refresh(const std::string& refreshToken);

    /// The user record as the auth API returns it, or nothing when the user is gone.
    std::optional<nlohmann::json> user(const std::string& userId);
    bool sessionExists(const std::string& sessionId);
    /// Merges `data` into the user metadata (a null value removes its key).
    std::optional<nlohmann::json> updateMetadata(const std::string& userId,
                                                 const nlohmann::json& data);
    enum class Scope { local, global, others };
    void logout(const std::string& userId, const std::string& sessionId, Scope scope);

    /// Whose refresh token this is, for telling requests of parallel tests apart.
    std::optional<std::string> ownerOfRefreshToken(const std::string& refreshToken);

  private:
    nlohmann::json sessionReply(Transaction& tx, const std::string& userId,
                                const std::string& sessionId, const std::string& refreshToken,
                                long long ttl);
    static std::optional<nlohmann::json> userIn(Transaction& tx, const std::string& userId);

    ConnectionPool& pool_;
    const Jwt& jwt_;
    std::string issuer_;
};

}  // namespace quorvel::testbackend
