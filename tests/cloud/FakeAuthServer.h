/*
 * Plays the authentication backend over real HTTP for client tests. A test seeds a session, gives
 * its refresh token or stored record to the client, and the client's requests then reach handle()
 * on the loopback server's worker threads. The refresh tokens of one session share a family name
 * and access tokens map to that family, so revoking the family cuts them all off from the auth
 * routes at once. One mutex guards the maps shared by test and worker threads, and expiry follows
 * the injected FakeClock, so a test moves time instead of waiting.
 */
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "CloudFakes.h"
#include "LoopbackServer.h"

namespace quorvel::test {

/// The authentication API's refresh, user and logout calls as the hosted backend answers them:
/// refresh tokens rotate; re-sending the previous token shortly after a rotation returns the
/// replacement already issued; a later reuse revokes the session. Tokens expire on the server's
/// own clock: the user and logout routes refuse an expired one as "bad_jwt", the REST table
/// "/rest/v1/things" (which records what it is sent and answers []) with 401 PGRST301.
class FakeAuthServer {
  public:
    static constexpr const char* kUserId = "0a1b2c3d-0000-4000-8000-000000000001";
    // In seconds and inclusive: a token rotated at 100 can still be repeated at 110, but at 110.5
    // the repeat revokes the session.
    static constexpr double kReuseInterval = 10.0;

    explicit FakeAuthServer(FakeClock& clock)
        : clock_(clock),
          server_([this](const SeenRequest& r, httplib::Response& out) { handle(r, out); }) {}

    std::string url() const { return server_.url(); }
    LoopbackServer& server() { return server_; }

    /// A fresh session on the server; returns its first refresh token.
    std::string startSession() {
        std::lock_guard lock(mutex_);
        // The first token names its own family: "r1" starts family "r1", and the tokens that
        // replace it keep that family. The counter is shared by all sessions and only grows, so no
        // name is handed out twice.
        const std::string token = "r" + std::to_string(++counter_);
        refresh_[token] = Token{.family = token};
        return token;
    }
    /// An access token of a live session, valid for `lifetime` seconds from now.
    std::string accessTokenFor(const std::string& refreshToken, double lifetime) {
        // Locked here because issueAccessToken() takes no lock itself: handle() also reaches it
        // with the mutex already held, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mutex_);
        return issueAccessToken(refreshToken, lifetime);
    }

    /// The stored session record of a live session, as the client keeps it.
    nlohmann::json storedRecord(const std::string& refreshToken, double lifetime) {
        const std::string access = accessTokenFor(refreshToken, lifetime);
        // The user id is kUserId in upper case, while the wire answers are built from the
        // lower-case form. "expiresAt" is on the FakeClock: at 1000 with a lifetime of 60 it is
        // 1060.
        return {{"accessToken", access},
                {"tokenType", "bearer"},
                {"expiresIn", lifetime},
                {"expiresAt", clock_.seconds() + lifetime},
                {"refreshToken", refreshToken},
                {"user",
                 {{"id", "0A1B2C3D-0000-4000-8000-000000000001"},
                  {"appMetadata", nlohmann::json::object()},
                  {"userMetadata", nlohmann::json::object()},
                  {"aud", "authenticated"},
                  {"createdAt", 700000000.0},
                  {"updatedAt", 700000000.0},
                  {"isAnonymous", false}}}};
    }

    // Covers the sessions known at this moment; one started afterwards is live. The tokens stay in
    // their maps and are refused because their family is in revoked_.
    void revokeAll() {
        std::lock_guard lock(mutex_);
        auto all = families();
        revoked_.insert(all.begin(), all.end());
    }

    /// The next `times` refresh calls answer `status` with `body` instead.
    void failRefresh(int status, std::string body, int times = 1) {
        std::lock_guard lock(mutex_);
        // Replaces an earlier fault even if that one had answers left. handle() sends the faulty
        // answer before it looks at the token, so nothing rotates and the client can retry with
        // the same token.
        refreshFault_ = Fault{status, std::move(body), times};
    }
    // This is real time, not FakeClock time. A refresh reads it on arrival, so calls already
    // waiting keep the old delay.
    void setRefreshDelay(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        refreshDelay_ = delay;
    }
    // Counted on arrival, so calls still in their delay and calls answered with a fault are
    // included.
    int refreshCalls() const {
        std::lock_guard lock(mutex_);
        return refreshCalls_;
    }
    // In seconds, for tokens issued by later refreshes; those already issued keep their expiry.
    // Set it while no refresh is running, since the mutex does not cover a plain write.
    double accessLifetime = 3600;

  private:
    struct Token {
        std::string family;
        // Set once the token has been traded in; usedAt has a meaning only from then on.
        std::optional<std::string> child{};
        double usedAt = 0;
    };
    struct Fault {
        int status;
        std::string body;
        int times;
    };

    // The set folds a session's tokens together: "r1", "r2" and "r3" of one session give just
    // "r1". The caller holds the mutex.
    std::set<std::string> families() const {
        std::set<std::string> out;
        for (const auto& [token, state] : refresh_) {
            out.insert(state.family);
        }
        return out;
    }

    static void error(httplib::Response& out, int status, const std::string& code) {
        out.status = status;
        out.set_header("X-Supabase-Api-Version", "2024-01-01");
        out.set_content(nlohmann::json{{"code", code}, {"msg", code}}.dump(), "application/json");
    }

    std::string issueAccessToken(const std::string& refreshToken, double lifetime) {
        // Read once, so that the token's text and expiry_ agree on the same moment.
        const double now = clock_.seconds();
        const std::string access = fakeJwt(now + lifetime, refreshToken, now);
        // The refresh token must be a known one: operator[] would otherwise add an entry with an
        // empty family.
        access_[access] = refresh_[refreshToken].family;
        expiry_[access] = now + lifetime;
        return access;
    }

    nlohmann::json sessionJson(const std::string& refreshToken) {
        const double exp = clock_.seconds() + accessLifetime;
        const std::string access = issueAccessToken(refreshToken, accessLifetime);
        // "expires_at" drops the fraction that expiry_ keeps: at 1000.5 with a lifetime of 3600
        // the client is told 4600, while the server accepts the token until 4600.5.
        return {{"access_token", access},        {"token_type", "bearer"},
                {"expires_in", accessLifetime},  {"expires_at", static_cast<long long>(exp)},
                {"refresh_token", refreshToken}, {"user", wireUser(kUserId)}};
    }

    void handle(const SeenRequest& request, httplib::Response& out) {
        if (request.path == "/auth/v1/token") {
            std::chrono::milliseconds delay;
            {
                // Released before the sleep, so that other requests and refreshCalls() are not
                // held up by a slow refresh.
                std::lock_guard lock(mutex_);
                ++refreshCalls_;
                delay = refreshDelay_;
            }
            std::this_thread::sleep_for(delay);
            // Held to the end, so two refreshes with the same token run one after the other: the
            // first rotates it, the second finds the child and is given the same replacement.
            std::lock_guard lock(mutex_);
            if (refreshFault_ && refreshFault_->times-- > 0) {
                out.status = refreshFault_->status;
                out.set_header("X-Supabase-Api-Version", "2024-01-01");
                out.set_content(refreshFault_->body, "application/json");
                return;
            }
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            const std::string token = body.value("refresh_token", "");
            auto it = refresh_.find(token);
            if (it == refresh_.end() || revoked_.count(it->second.family)) {
                return error(out, 400, "refresh_token_not_found");
            }
            Token& state = it->second;
            if (state.child) {
                // Say "r1" became "r2" at 100. Sent again at 105, "r1" yields "r2" with a new
                // access token. If "r2" has itself been traded for "r3", repeating "r1" revokes
                // the family even within the interval.
                if (clock_.seconds() - state.usedAt <= kReuseInterval &&
                    !refresh_[*state.child].child) {
                    out.set_content(sessionJson(*state.child).dump(), "application/json");
                    return;
                }
                revoked_.insert(state.family);
                return error(out, 400, "refresh_token_already_used");
            }
            const std::string next = "r" + std::to_string(++counter_);
            // A std::map does not move its elements on insertion, so `state` is still valid after
            // this line.
            refresh_[next] = Token{.family = state.family};
            state.child = next;
            state.usedAt = clock_.seconds();
            out.set_content(sessionJson(next).dump(), "application/json");
            return;
        }
        std::lock_guard lock(mutex_);
        const std::string authorization = request.header("authorization");
        const std::string bearer =
            authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string{};
        auto family = access_.find(bearer);
        const bool live = family != access_.end() && !revoked_.count(family->second);
        // Only a live token can count as expired, so a revoked one is reported as
        // "session_not_found" even when its time is up. Checking `live` first also keeps
        // expiry_[bearer] from adding unknown tokens. The limit itself is too late: a token valid
        // until 1060 is refused at 1060.
        const bool expired = live && expiry_[bearer] <= clock_.seconds();
        if (request.path == "/auth/v1/user") {
            if (expired) {
                return error(out, 403, "bad_jwt");
            }
            if (!live) {
                return error(out, 403, "session_not_found");
            }
            nlohmann::json user = wireUser(kUserId);
            if (request.method == "PUT") {
                const auto body = nlohmann::json::parse(request.body, nullptr, false);
                // Merges by top-level key: {"a":1} followed by {"b":2} leaves both, while a key
                // sent again has its value replaced.
                metadata_.update(body.value("data", nlohmann::json::object()));
            }
            user["user_metadata"] = metadata_;
            out.set_content(user.dump(), "application/json");
        } else if (request.path == "/auth/v1/logout") {
            if (expired) {
                return error(out, 403, "bad_jwt");
            }
            if (!live) {
                return error(out, 403, "session_not_found");
            }
            // Logging out ends every session on the server, not just the caller's.
            auto all = families();
            revoked_.insert(all.begin(), all.end());
            out.status = 204;
        } else if (request.path == "/rest/v1/things") {
            if (expired) {
                out.status = 401;
                out.set_content(R"({"code":"PGRST301","message":"JWT expired"})",
                                "application/json");
                return;
            }
            // This route looks at expiry alone, so a token of a revoked session gets the empty
            // list too.
            out.set_content("[]", "application/json");
        } else {
            out.status = 404;
        }
    }

    FakeClock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Token> refresh_;
    std::map<std::string, std::string> access_;
    std::map<std::string, double> expiry_;
    // Holds family names, not tokens.
    std::set<std::string> revoked_;
    nlohmann::json metadata_ = nlohmann::json::object();
    std::optional<Fault> refreshFault_;
    std::chrono::milliseconds refreshDelay_{0};
    int refreshCalls_ = 0;
    int counter_ = 0;
    LoopbackServer server_;  // last: its threads stop before the state above goes
};

}  // namespace quorvel::test
