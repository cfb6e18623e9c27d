#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel::test {

/// The local test backend of this ctest run (the fixture "test_backend"): its address and key,
/// and its /__test control calls over plain HTTP. Tests share one backend, so each test makes
/// its own users (fresh e-mails) and scopes its faults and request reads to them; `reset()`
/// empties everything for every test running at the time.
/// Thread contract: any thread; every call blocks on one loopback HTTP request.
class TestBackend {
  public:
    /// Reads the env file named by ORBENU_TEST_BACKEND_ENV (or the build's default path).
    /// Throws std::runtime_error when there is none: the test then did not declare the fixture.
    static TestBackend fromEnvironment();

    /// "http://127.0.0.1:<port>", the SUPABASE_URL of the tests.
    const std::string& url() const { return url_; }
    /// The SUPABASE_PUBLISHABLE_KEY of the tests.
    const std::string& publishableKey() const { return key_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }

    struct User {
        std::string id;  // lower-case, as the backend writes UUIDs
        std::string email;
        std::string accessToken;
        std::string refreshToken;
        long long expiresIn = 0;
        long long expiresAt = 0;
        std::string sessionId;
        std::string personalWorkspaceId;
    };
    struct UserOptions {
        /// Empty: a fresh address. Nothing: a user without an e-mail address.
        std::optional<std::string> email = std::string();
        /// Life of the first access token in seconds (below 30 s makes a client refresh at once).
        long long expiresIn = 3600;
        /// Life of the access tokens later refreshes issue.
        long long refreshedExpiresIn = 3600;
        /// Seconds a rotated refresh token still gets the successor issued for it (a client
        /// whose reply was lost re-sends it); later it counts as reused and ends the session.
        double refreshReuseInterval = 10;
        nlohmann::json userMetadata = nlohmann::json::object();
    };
    /// A new user with a personal workspace and a signed-in session.
    User createUser(const UserOptions& options) const;
    User createUser() const { return createUser(UserOptions{}); }
    /// A second session of the same user (another device).
    User createSession(const std::string& userId, const UserOptions& options) const;
    /// Ends every session of the user on the server, without any client taking part.
    void revokeSessions(const std::string& userId) const;

    struct Member {
        std::string userId;
        bool active = true;
        std::string role = "member";
    };
    /// A workspace with members. `timezone` nothing stores NULL.
    std::string createWorkspace(const std::string& name, const std::string& workspaceType,
                                const std::optional<std::string>& timezone,
                                const std::vector<Member>& members) const;
    /// Adds a membership or changes its state.
    void setMember(const std::string& workspaceId, const Member& member) const;

    /// Adds a fault: {"method","path","user_id","status","body","body_repeat","headers","delay_ms",
    /// "drop":"before"|"after"|"partial","malformed","duplicate_rows","times"}. Give "user_id"
    /// so that parallel tests do not take each other's faults. libcurl re-sends a request by
    /// itself once when a reused connection ends before any reply byte ("before", "after"):
    /// use "times": 2 for those, or "partial", which ends the connection mid-body.
    /// tests/backend/README.md has the details.
    void addFault(const nlohmann::json& fault) const;
    /// Removes the faults of one user, or all of them.
    void clearFaults(const std::optional<std::string>& userId = std::nullopt) const;

    /// Recorded requests [{"method","path","query" (as sent, percent-encoded),"headers"
    /// (lower-case names),"body","user_id","at_ms"}], optionally of one user (by bearer token,
    /// or by refresh token for refreshes) and under a path prefix.
    nlohmann::json requests(const std::optional<std::string>& userId = std::nullopt,
                            const std::optional<std::string>& pathPrefix = std::nullopt) const;
    void clearRequests() const;
    /// Empties every table, the auth tables, the faults and the record.
    void reset() const;

    /// A fresh e-mail address no other test uses.
    static std::string uniqueEmail(const std::string& prefix = "user");

  private:
    nlohmann::json call(const std::string& method, const std::string& path,
                        const nlohmann::json& body, int expectedStatus) const;

    std::string url_;
    std::string key_;
    std::string host_;
    int port_ = 0;
};

}  // namespace quorvel::test
