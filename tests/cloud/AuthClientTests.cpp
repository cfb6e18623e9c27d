#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "FakeAuthServer.h"
#include "cloud/BackendError.h"
#include "cloud/SupabaseClient.h"
#include "platform/http/CurlHttpTransport.h"

namespace quorvel {
namespace {

using nlohmann::json;
using test::FakeAuthServer;

constexpr double kNow = 1797415200.0;  // 2026-12-16T10:00:00Z

/// Forwards to the real transport; replies to the next `lose` refresh calls are dropped after
/// the server has acted on them, as when a connection breaks on the way back.
class LosingTransport final : public HttpTransport {
  public:
    explicit LosingTransport(std::shared_ptr<HttpTransport> inner) : inner_(std::move(inner)) {}
    HttpResponse send(const HttpRequest& request) override {
        HttpResponse response = inner_->send(request);
        if (request.url.find("/auth/v1/token") != std::string::npos && lose > 0) {
            --lose;
            throw NetworkError(56, "Failure when receiving data from the peer");
        }
        return response;
    }
    std::atomic<int> lose{0};

  private:
    std::shared_ptr<HttpTransport> inner_;
};

struct Events {
    std::mutex mutex;
    std::vector<std::pair<AuthChangeEvent, bool>> seen;
    void add(AuthChangeEvent event, bool hasSession) {
        std::lock_guard lock(mutex);
        seen.emplace_back(event, hasSession);
    }
    int count(AuthChangeEvent event) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (auto& [e, s] : seen) {
            n += e == event;
        }
        return n;
    }
};

class AuthClientTest : public ::testing::Test {
  protected:
    AuthClientTest()
        : clock(std::make_shared<test::SettableClock>(kNow)),
          server(*clock),
          storage(std::make_shared<test::MemoryAuthStorage>()),
          transport(std::make_shared<LosingTransport>(std::make_shared<CurlHttpTransport>())) {
        client = makeSupabaseClient(
            [this](std::string_view key) -> std::optional<std::string> {
                if (key == "SUPABASE_URL") {
                    return server.url();
                }
                return std::string("pk_test");
            },
            storage, transport, clock);
    }

    AuthClient& auth() { return client->auth(); }
    std::string key() const { return client->config().sessionStorageKey; }

    /// A stored session whose access token has `lifetime` seconds left.
    std::string storeSession(double lifetime) {
        const std::string refresh = server.startSession();
        const std::string record = server.storedRecord(refresh, lifetime).dump();
        storage->store(key(), {record.begin(), record.end()});
        return refresh;
    }

    std::vector<std::string> refreshTokensSent() {
        std::vector<std::string> out;
        for (const auto& r : server.server().requestsTo("/auth/v1/token")) {
            out.push_back(json::parse(r.body).value("refresh_token", ""));
        }
        return out;
    }

    Subscription listen(Events& events) {
        return auth().onAuthStateChange(
            [&events](AuthChangeEvent e, const std::optional<AuthSession>& s) {
                events.add(e, s.has_value());
            });
    }

    std::shared_ptr<test::SettableClock> clock;
    FakeAuthServer server;
    std::shared_ptr<test::MemoryAuthStorage> storage;
    std::shared_ptr<LosingTransport> transport;
    std::shared_ptr<SupabaseClient> client;
};

TEST_F(AuthClientTest, SetSessionFetchesTheUserAndStoresTheRecordForm) {
    const std::string refresh = server.startSession();
    const std::string access = server.accessTokenFor(refresh, 3600);
    Events events;
    auto subscription = listen(events);

    const AuthSession session = auth().setSession(access, refresh);
    EXPECT_EQ(session.user.id.uuidString(), "0A1B2C3D-0000-4000-8000-000000000001");
    EXPECT_EQ(server.refreshCalls(), 0);
    const auto userCalls = server.server().requestsTo("/auth/v1/user");
    ASSERT_EQ(userCalls.size(), 1u);
    EXPECT_EQ(userCalls[0].header("authorization"), "Bearer " + access);
    EXPECT_EQ(userCalls[0].header("apikey"), "pk_test");
    EXPECT_EQ(userCalls[0].header("x-supabase-api-version"), "2024-01-01");

    const json record = *storage->json("sb-127-auth-token");
    EXPECT_EQ(record["accessToken"], access);
    EXPECT_EQ(record["refreshToken"], refresh);
    EXPECT_EQ(record["tokenType"], "bearer");
    EXPECT_DOUBLE_EQ(record["expiresAt"].get<double>(), kNow + 3600);  // since 1970
    EXPECT_DOUBLE_EQ(record["expiresIn"].get<double>(), 3600);
    const json& user = record["user"];
    EXPECT_EQ(user["id"], "0A1B2C3D-0000-4000-8000-000000000001");
    // 2026-01-02T03:04:05.123456Z in seconds since 2001.
    EXPECT_NEAR(user["createdAt"].get<double>(), 1767323045.123456 - 978307200.0, 1e-6);
    EXPECT_EQ(user["appMetadata"], json({{"provider", "email"}}));
    EXPECT_EQ(user["isAnonymous"], false);
    for (const char* absent : {"providerToken", "weakPassword"}) {
        EXPECT_FALSE(record.contains(absent)) << absent;
    }
    for (const char* absent : {"phone", "confirmedAt", "identities", "app_metadata"}) {
        EXPECT_FALSE(user.contains(absent)) << absent;
    }
    EXPECT_EQ(events.count(AuthChangeEvent::signedIn), 1);

    // A restarted client reads the same session back.
    auto again = makeSupabaseClient(
        [this](std::string_view k) -> std::optional<std::string> {
            return k == "SUPABASE_URL" ? server.url() : "pk_test";
        },
        storage, transport, clock);
    EXPECT_EQ(again->auth().session(), session);
}

TEST_F(AuthClientTest, SetSessionWithAnExpiredAccessTokenRefreshesFirst) {
    const std::string refresh = server.startSession();
    const std::string access = server.accessTokenFor(refresh, -5);
    const AuthSession session = auth().setSession(access, refresh);
    EXPECT_EQ(refreshTokensSent(), std::vector<std::string>{refresh});
    EXPECT_NE(session.refreshToken, refresh);
    EXPECT_EQ(auth().session().refreshToken, session.refreshToken);
}

TEST_F(AuthClientTest, TwoConcurrentRequestsShareOneRefreshAndTheTokensRotate) {
    const std::string first = storeSession(10);  // inside the 30-second margin
    Events events;
    server.failRefresh(503, "");  // the listener's first report finds no session
    auto subscription = listen(events);
    const int before = server.refreshCalls();
    server.server().clearRequests();
    server.setRefreshDelay(std::chrono::milliseconds(200));

    std::latch start(2);
    std::string tokens[2];
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) {
        callers[i] = std::thread([&, i] {
            start.arrive_and_wait();
            tokens[i] = auth().session().accessToken;
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_EQ(server.refreshCalls() - before, 1);
    EXPECT_EQ(tokens[0], tokens[1]);
    EXPECT_EQ(events.count(AuthChangeEvent::tokenRefreshed), 1);

    const std::string second = auth().session().refreshToken;
    EXPECT_NE(second, first);
    EXPECT_EQ(storage->json(key())->at("refreshToken"), second);

    server.setRefreshDelay(std::chrono::milliseconds(0));
    clock->advance(3600);
    auth().session();
    EXPECT_EQ(refreshTokensSent(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
}

TEST_F(AuthClientTest, ThePreviousTokenResentAfterALostReplyKeepsTheSession) {
    const std::string first = storeSession(10);
    Events events;
    transport->lose = 2;  // the listener's own first attempt, then the caller's
    auto subscription = listen(events);

    EXPECT_THROW(auth().session(), NetworkError);
    EXPECT_TRUE(auth().hasSession());
    const AuthSession session = auth().session();
    EXPECT_EQ(refreshTokensSent(), (std::vector<std::string>{first, first, first}));
    EXPECT_NE(session.refreshToken, first);
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
    EXPECT_EQ(events.count(AuthChangeEvent::tokenRefreshed), 1);
}

TEST_F(AuthClientTest, AReusedRefreshTokenEndsTheSessionWithOneSignedOut) {
    storeSession(10);
    Events events;
    auto subscription = listen(events);  // refreshes once
    ASSERT_EQ(server.refreshCalls(), 1);
    // Another copy of the app spent the rotated token long ago: the family is revoked.
    server.failRefresh(400,
                       R"({"code":"refresh_token_already_used","msg":"Invalid Refresh Token"})");
    clock->advance(3600);

    std::latch start(2);
    std::atomic<int> missing{0};
    std::thread callers[2];
    for (auto& t : callers) {
        t = std::thread([&] {
            start.arrive_and_wait();
            try {
                auth().session();
            } catch (const AuthSessionMissingError&) {
                ++missing;
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_EQ(missing, 2);
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 1);
    EXPECT_FALSE(auth().hasSession());
    EXPECT_FALSE(storage->retrieve(key()).has_value());
}

struct TransientCase {
    const char* name;
    int status;
    const char* body;
};

TEST_F(AuthClientTest, RateLimitsServerErrorsAndNetworkFailuresKeepTheSession) {
    const TransientCase cases[] = {
        {"429", 429, R"({"code":"over_request_rate_limit","msg":"slow down"})"},
        {"500", 500, R"({"code":"unexpected_failure"})"},
        {"503 without a body", 503, ""},
        {"502 unlisted code", 502, R"({"code":"session_not_found_upstream"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeSession(10);
        auto fresh = makeSupabaseClient(
            [this](std::string_view k) -> std::optional<std::string> {
                return k == "SUPABASE_URL" ? server.url() : "pk_test";
            },
            storage, transport, clock);
        Events events;
        server.failRefresh(c.status, c.body, 2);
        auto subscription = fresh->auth().onAuthStateChange(
            [&](AuthChangeEvent e, const std::optional<AuthSession>& s) {
                events.add(e, s.has_value());
            });
        EXPECT_THROW(fresh->auth().session(), AuthApiError);
        EXPECT_TRUE(fresh->auth().hasSession());
        EXPECT_TRUE(storage->retrieve(key()).has_value());
        EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
        // The initial report says "no session now"; the session itself stays for later.
        EXPECT_EQ(events.count(AuthChangeEvent::initialSession), 1);
    }
    storeSession(10);
    auto offline = makeSupabaseClient(
        [](std::string_view k) -> std::optional<std::string> {
            return k == "SUPABASE_URL" ? "http://127.0.0.1:1" : "pk_test";
        },
        storage, transport, clock);
    EXPECT_THROW(offline->auth().session(), NetworkError);
    EXPECT_TRUE(offline->auth().hasSession());
}

TEST_F(AuthClientTest, StartOfflineThenTheAutoRefreshBringsTheSessionBack) {
    storeSession(-60);
    server.failRefresh(503, "", 1);
    Events events;
    auto subscription = listen(events);
    {
        std::lock_guard lock(events.mutex);
        ASSERT_EQ(events.seen.size(), 1u);
        EXPECT_EQ(events.seen[0], std::make_pair(AuthChangeEvent::initialSession, false));
    }
    auth().autoRefreshTick();
    EXPECT_EQ(events.count(AuthChangeEvent::tokenRefreshed), 1);
    EXPECT_EQ(server.refreshCalls(), 2);
}

TEST_F(AuthClientTest, TheAutoRefreshActsOnlyWithinThreeTicksOfExpiry) {
    storeSession(121);  // floor(121 / 30) = 4 ticks left
    auth().autoRefreshTick();
    EXPECT_EQ(server.refreshCalls(), 0);
    clock->advance(2);  // 119 s: 3 ticks
    auth().autoRefreshTick();
    EXPECT_EQ(server.refreshCalls(), 1);
    auth().autoRefreshTick();  // a fresh hour
    EXPECT_EQ(server.refreshCalls(), 1);
}

TEST_F(AuthClientTest, SessionNotFoundEndsTheSessionOnce) {
    storeSession(3600);
    Events events;
    auto subscription = listen(events);
    server.revokeAll();  // signed out globally on another device
    std::latch start(2);
    std::thread callers[2];
    for (auto& t : callers) {
        t = std::thread([&] {
            start.arrive_and_wait();
            EXPECT_THROW(auth().user(), AuthSessionMissingError);
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 1);
    EXPECT_FALSE(storage->retrieve(key()).has_value());
}

TEST_F(AuthClientTest, SignOutReportsFirstThenEndsEverySessionAndIgnoresAGoneOne) {
    storeSession(3600);
    Events events;
    auto subscription =
        auth().onAuthStateChange([&](AuthChangeEvent e, const std::optional<AuthSession>& s) {
            events.add(e, s.has_value());
            if (e == AuthChangeEvent::signedOut) {
                // Reported before the backend hears of it.
                EXPECT_TRUE(server.server().requestsTo("/auth/v1/logout").empty());
            }
        });
    auth().signOut();
    const auto logout = server.server().requestsTo("/auth/v1/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].queryValue("scope"), "global");
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 1);
    EXPECT_FALSE(storage->retrieve(key()).has_value());

    auth().signOut();  // nothing left: no request, no event
    EXPECT_EQ(server.server().requestsTo("/auth/v1/logout").size(), 1u);
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 1);

    storeSession(3600);
    auto other = makeSupabaseClient(
        [this](std::string_view k) -> std::optional<std::string> {
            return k == "SUPABASE_URL" ? server.url() : "pk_test";
        },
        storage, transport, clock);
    server.revokeAll();
    EXPECT_NO_THROW(other->auth().signOut());  // 403 from the backend is ignored
    EXPECT_FALSE(other->auth().hasSession());
}

TEST_F(AuthClientTest, UpdatingUserDataMergesKeepsAndReportsTheUser) {
    storeSession(3600);
    Events events;
    auto subscription = listen(events);
    const json tour = {{"completed", true}, {"version", 1}};
    const AuthUser user = auth().updateUserData({{"product_tour", tour}});
    EXPECT_EQ(user.userMetadata["product_tour"], tour);
    const auto put = server.server().requestsTo("/auth/v1/user");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].method, "PUT");
    EXPECT_EQ(json::parse(put[0].body), json({{"data", {{"product_tour", tour}}}}));
    EXPECT_EQ(storage->json(key())->at("user").at("userMetadata").at("product_tour"), tour);
    EXPECT_EQ(events.count(AuthChangeEvent::userUpdated), 1);
    EXPECT_EQ(auth().user().userMetadata["product_tour"], tour);
}

}  // namespace
}  // namespace quorvel
