/*
 * Drives the auth client through sign-in, refresh, restart and sign-out, using a fake server, the
 * curl transport and clocks that move when a test moves them. The fixture puts a session record
 * into memory storage, and a client built over that storage stands for the app after a restart.
 * Tests then move time, lose replies or revoke sessions, and compare what the server received,
 * what the store holds and which events listeners saw. A client reads the stored record on first
 * use, so the record has to be stored before auth() is touched. The skew test gives client and
 * server separate clocks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "FakeAuthServer.h"
#include "cloud/BackendError.h"
#include "cloud/SupabaseClient.h"
#include "platform/http/CurlHttpTransport.h"
#include "support/ManualExecutor.h"
#include "support/VirtualScheduler.h"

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
    // The inner transport runs first, so by the time the reply is thrown away the server has
    // already rotated the token. Throwing before the call would instead simulate a request that
    // never arrived, which leaves the old token current.
    HttpResponse send(const HttpRequest& request) override {
        HttpResponse response = inner_->send(request);
        // Requests to other paths pass through untouched and do not use up the count, so a test
        // can set lose without knowing what else the client sends in between.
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

// Collects reported events with a flag for whether a session came along. Listeners may run on the
// threads of concurrent callers, so both methods take the mutex; a test that reads seen directly
// has to lock it as well.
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
            // The comparison yields 0 or 1, so n grows by one for each matching event.
            n += e == event;
        }
        return n;
    }
};

// Members are built in declaration order: the server borrows the clock by reference, so clock has
// to stay declared before it. The client is made last, in the constructor body, because reopen()
// uses the other four members. On destruction it goes first, while the server and store it works
// with still exist.
class AuthClientTest : public ::testing::Test {
  protected:
    AuthClientTest()
        : clock(std::make_shared<test::FakeClock>(kNow)),
          server(*clock),
          storage(std::make_shared<test::MemoryAuthStorage>()),
          transport(std::make_shared<LosingTransport>(std::make_shared<CurlHttpTransport>())) {
        client = reopen();
    }

    AuthClient& auth() { return client->auth(); }
    std::string key() const { return client->config().sessionStorageKey; }

    /// A stored session whose access token has `lifetime` seconds left.
    std::string storeSession(double lifetime) {
        // The session is opened on the server too, so its refresh token can really be spent. A
        // negative lifetime gives a record that has already expired. Storing replaces the record
        // under the same key, but a client that has already loaded a session needs reopen() to see
        // the new one.
        const std::string refresh = server.startSession();
        const std::string record = server.storedRecord(refresh, lifetime).dump();
        storage->store(key(), {record.begin(), record.end()});
        return refresh;
    }

    /// A client started over the stored record (as after a restart).
    std::shared_ptr<SupabaseClient> reopen() {
        // The new client shares storage, transport and clock with the old one but none of its
        // in-memory state, so whatever it knows about the session came from the store. The lambda
        // holds this, so the client must not outlive the fixture.
        return makeSupabaseClient(
            [this](std::string_view k) -> std::optional<std::string> {
                return k == "SUPABASE_URL" ? server.url() : "pk_test";
            },
            storage, transport, clock, test::settableAuthOptions(clock));
    }

    /// Started over a record that claims an hour for a token the server counts as expired,
    /// as one stored before the clock was set back.
    std::shared_ptr<SupabaseClient> openWithStaleRecord() {
        // The token itself ran out 100 seconds ago, while the two overwritten fields promise
        // another 3600. The client therefore sees no reason to refresh beforehand and learns of
        // the expiry from the server's refusal, which is the path the callers of this helper want
        // to reach.
        json record = server.storedRecord(server.startSession(), -100);
        record["expiresIn"] = 3600;
        record["expiresAt"] = clock->seconds() + 3600;
        const std::string text = record.dump();
        storage->store(key(), {text.begin(), text.end()});
        return reopen();
    }

    // Lists the refresh token from each logged token request, so a test can check both how many
    // refreshes were tried and which token each one spent. A body without the field shows up as an
    // empty string instead of being skipped.
    std::vector<std::string> refreshTokensSent() {
        std::vector<std::string> out;
        for (const auto& r : server.server().requestsTo("/auth/v1/token")) {
            out.push_back(json::parse(r.body).value("refresh_token", ""));
        }
        return out;
    }

    // The listener keeps a reference to events, so events has to be declared before the returned
    // subscription; locals are destroyed in reverse order, which ends the subscription first.
    // Dropping the returned value would end it at once.
    Subscription listen(Events& events) {
        return auth().onAuthStateChange(
            [&events](AuthChangeEvent e, const std::optional<AuthSession>& s) {
                events.add(e, s.has_value());
            });
    }

    std::shared_ptr<test::FakeClock> clock;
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
    // With an hour left on the access token there is nothing to refresh, so the single request
    // expected is the one that fetches the user.
    EXPECT_EQ(server.refreshCalls(), 0);
    const auto userCalls = server.server().requestsTo("/auth/v1/user");
    ASSERT_EQ(userCalls.size(), 1u);
    EXPECT_EQ(userCalls[0].header("authorization"), "Bearer " + access);
    EXPECT_EQ(userCalls[0].header("apikey"), "pk_test");
    EXPECT_EQ(userCalls[0].header("x-supabase-api-version"), "2024-01-01");

    // The key is spelled out here instead of taken from key(), which pins its form: a changed key
    // would leave sessions stored by an earlier run unfound.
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
        // contains() is also true for a key whose value is null, so this demands that unset fields
        // are left out altogether. The app_metadata entry in the second list checks that the
        // server's spelling does not slip in beside appMetadata.
        EXPECT_FALSE(record.contains(absent)) << absent;
    }
    for (const char* absent : {"phone", "confirmedAt", "identities", "app_metadata"}) {
        EXPECT_FALSE(user.contains(absent)) << absent;
    }
    EXPECT_EQ(events.count(AuthChangeEvent::signedIn), 1);

    // A restarted client reads the same session back.
    auto again = reopen();
    // Comparing whole sessions makes the record a round trip: a field that is written but not read
    // back, or loses precision on the way, fails here.
    EXPECT_EQ(again->auth().session(), session);
}

TEST_F(AuthClientTest, SetSessionWithAnExpiredAccessTokenRefreshesFirst) {
    const std::string refresh = server.startSession();
    // Five seconds past expiry, the access token cannot be used to fetch the user, so the refresh
    // token has to be spent first. That rotates it, and the session returned holds the successor.
    const std::string access = server.accessTokenFor(refresh, -5);
    const AuthSession session = auth().setSession(access, refresh);
    EXPECT_EQ(refreshTokensSent(), std::vector<std::string>{refresh});
    EXPECT_NE(session.refreshToken, refresh);
    EXPECT_EQ(auth().session().refreshToken, session.refreshToken);
}

TEST_F(AuthClientTest, TwoConcurrentRequestsShareOneRefreshAndTheTokensRotate) {
    const std::string first = storeSession(10);  // inside the 30-second margin
    Events events;
    auto subscription = listen(events);
    const int before = server.refreshCalls();
    // Clearing the log makes refreshTokensSent() start with this test's first refresh. The refresh
    // counter is separate, which is why the check on it works with the difference from before.
    server.server().clearRequests();
    // The slow reply keeps the first refresh in flight long enough for the second caller to run
    // into it. With an instant reply the second caller could simply find the new token, and the
    // sharing would go untested.
    server.setRefreshDelay(std::chrono::milliseconds(200));

    std::latch start(2);
    std::string tokens[2];
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) {
        callers[i] = std::thread([&, i] {
            // Neither thread passes the latch until both have arrived, so the two session() calls
            // start as close together as possible.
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
    // An hour uses up the replacement token, so the next session() call has to refresh again. It
    // must send second, not first, which shows that the rotated token replaced the old one in
    // memory.
    clock->advance(3600);
    auth().session();
    // The extra parentheses stop the macro from splitting its argument at the comma between the
    // braces.
    EXPECT_EQ(refreshTokensSent(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
}

TEST_F(AuthClientTest, ALostRefreshReplyIsRetriedAtOnceWithThePreviousToken) {
    const std::string first = storeSession(10);
    Events events;
    auto subscription = listen(events);
    // The backend rotates the token but its reply never arrives; waiting for the next check
    // would send the old token after the reuse window and end the session.
    transport->lose = 2;
    const AuthSession session = auth().session();
    EXPECT_EQ(refreshTokensSent(), (std::vector<std::string>{first, first, first}));
    EXPECT_NE(session.refreshToken, first);
    EXPECT_EQ(storage->json(key())->at("refreshToken"), session.refreshToken);
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
    EXPECT_EQ(events.count(AuthChangeEvent::tokenRefreshed), 1);
}

TEST_F(AuthClientTest, AReusedRefreshTokenEndsTheSessionWithOneSignedOut) {
    storeSession(10);
    Events events;
    auto subscription = listen(events);
    auth().session();  // refreshes once
    ASSERT_EQ(server.refreshCalls(), 1);
    // Another copy of the app spent the rotated token long ago: the family is revoked.
    server.failRefresh(400,
                       R"({"code":"refresh_token_already_used","msg":"Invalid Refresh Token"})");
    clock->advance(3600);

    std::latch start(2);
    // Both threads may count at the same moment, hence the atomic. Whether the second caller joins
    // the failing refresh or arrives after it and finds no session, it has to end with the same
    // error, so the total is 2 in either order.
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

// A failed refresh reply that says nothing about the session itself, so the session must survive
// it.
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
        // Each case needs a client that has not loaded a session yet; the one from the previous
        // case would go on with its old session instead of the record just stored.
        auto fresh = reopen();
        Events events;
        // Three failures are exactly what one refresh uses up, so none are left over to disturb
        // the next case.
        server.failRefresh(c.status, c.body, 3);  // every attempt of one refresh
        auto subscription = fresh->auth().onAuthStateChange(
            [&](AuthChangeEvent e, const std::optional<AuthSession>& s) {
                events.add(e, s.has_value());
            });
        EXPECT_THROW(fresh->auth().session(), AuthApiError);
        EXPECT_TRUE(fresh->auth().hasSession());
        EXPECT_TRUE(storage->retrieve(key()).has_value());
        EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
        EXPECT_EQ(events.count(AuthChangeEvent::initialSession), 1);
    }
    storeSession(10);
    auto offline = makeSupabaseClient(
        [](std::string_view k) -> std::optional<std::string> {
            // No server is expected on port 1, so the connection fails before there is a status,
            // and the error is a NetworkError instead of an AuthApiError. The session is found
            // here only if this URL leads to the same storage key as the fake server's, so the key
            // must not depend on the port.
            return k == "SUPABASE_URL" ? "http://127.0.0.1:1" : "pk_test";
        },
        storage, transport, clock, test::settableAuthOptions(clock));
    EXPECT_THROW(offline->auth().session(), NetworkError);
    EXPECT_TRUE(offline->auth().hasSession());
}

TEST_F(AuthClientTest, StartOfflineThenTheAutoRefreshBringsTheSessionBack) {
    storeSession(-60);
    server.failRefresh(503, "", 3);  // every attempt of the first refresh
    Events events;
    auto subscription = listen(events);
    // The tick swallows the failed refresh: a throw here would fail the test. The session and its
    // record are then checked to be still in place.
    auth().autoRefreshTick();
    // The stored session stands although its token has expired and cannot be refreshed now.
    EXPECT_TRUE(auth().hasSession());
    EXPECT_TRUE(storage->retrieve(key()).has_value());
    {
        // The lock ends with this block. Held any longer, it would block the listener, which takes
        // the same mutex when the next tick reports the refresh.
        std::lock_guard lock(events.mutex);
        ASSERT_EQ(events.seen.size(), 1u);
        EXPECT_EQ(events.seen[0], std::make_pair(AuthChangeEvent::initialSession, true));
    }
    auth().autoRefreshTick();
    EXPECT_EQ(events.count(AuthChangeEvent::tokenRefreshed), 1);
    // Three failed attempts in the first tick and one success in the second make four.
    EXPECT_EQ(server.refreshCalls(), 4);
}

TEST_F(AuthClientTest, TheAutoRefreshActsOnlyWithinThreeTicksOfExpiry) {
    storeSession(121);  // floor(121 / 30) = 4 ticks left
    auth().autoRefreshTick();
    EXPECT_EQ(server.refreshCalls(), 0);
    // floor(119 / 30) = 3, which is within the limit. At exactly 120 seconds the result is still
    // 4, so a refresh becomes due once less than 120 seconds are left.
    clock->advance(2);  // 119 s: 3 ticks
    auth().autoRefreshTick();
    EXPECT_EQ(server.refreshCalls(), 1);
    auth().autoRefreshTick();  // a fresh hour
    EXPECT_EQ(server.refreshCalls(), 1);
}

TEST_F(AuthClientTest, TheAutoRefreshWakesItsWorkerOnlyWhenACheckCanAct) {
    storeSession(600);
    test::VirtualScheduler mainLoop;
    // The manual executor holds tasks until runPending(), so pendingCount() shows whether a check
    // handed work over, separately from what that work does.
    auto worker = std::make_shared<test::ManualExecutor>();
    auth().startAutoRefresh(mainLoop, worker);
    // The wall clock moves before the loop does, so a timer that fires in this step already sees
    // the new time. In the opposite order each check would judge the token by a time 30 seconds
    // old.
    const auto checks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            clock->advance(30);
            mainLoop.advance(30);
        }
    };

    // Not read from the store yet: the worker reads it, and confirms it with the backend.
    checks(1);
    EXPECT_EQ(worker->pendingCount(), 1u);
    checks(1);
    EXPECT_EQ(worker->pendingCount(), 1u) << "one at a time";
    worker->runPending();
    EXPECT_EQ(server.server().requestsTo("/auth/v1/user").size(), 1u);

    // Confirmed, and 540 s left: nothing to hand over until less than 120 s are left.
    checks(14);
    EXPECT_EQ(worker->pendingCount(), 0u);
    checks(1);
    ASSERT_EQ(worker->pendingCount(), 1u);
    worker->runPending();
    EXPECT_EQ(server.refreshCalls(), 1);

    // A hundred checks cover 3000 of the new token's 3600 seconds. The 600 left are far outside
    // the refresh range, and a token that came from a refresh needs no confirmation either.
    checks(100);
    EXPECT_EQ(worker->pendingCount(), 0u) << "a fresh token needs nothing for most of its life";
    EXPECT_EQ(server.server().requestsTo("/auth/v1/user").size(), 1u);
    auth().stopAutoRefresh();
    // The client belongs to the fixture and outlives the local mainLoop, so no timer may stay
    // registered once the loop goes.
    EXPECT_EQ(mainLoop.activeTimerCount(), 0u);
}

TEST_F(AuthClientTest, SessionNotFoundEndsTheSessionOnce) {
    storeSession(3600);
    Events events;
    auto subscription = listen(events);
    // The stored token still has an hour by the clock, so no refresh is due; the revocation comes
    // to light through the server's answer to user(). Both callers may receive that answer, yet
    // the session is to end once.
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
    // Written out instead of using listen() because this listener also looks at the server's log
    // at the moment of the event, which is what proves the order.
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
    // The fixture's client has already signed out, so a new one is needed to pick up the record
    // just stored.
    auto other = reopen();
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
    // The list was copied before the user() call at the end of the test, so it holds the PUT
    // alone. The body carries just the changed key, under data; keys left out are not mentioned to
    // the server.
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].method, "PUT");
    EXPECT_EQ(json::parse(put[0].body), json({{"data", {{"product_tour", tour}}}}));
    EXPECT_EQ(storage->json(key())->at("user").at("userMetadata").at("product_tour"), tour);
    EXPECT_EQ(events.count(AuthChangeEvent::userUpdated), 1);
    EXPECT_EQ(auth().user().userMetadata["product_tour"], tour);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

/// A client whose wall clock is `offset` seconds off the server's; both clocks move on together.
struct SkewedClient {
    SkewedClient(test::FakeAuthServer& server, double offset)
        : clock(std::make_shared<test::FakeClock>(kNow + offset)) {
        client = open(server);
    }
    /// A client of the same store, as after a restart.
    std::shared_ptr<SupabaseClient> open(test::FakeAuthServer& server) {
        return makeSupabaseClient(
            [&server](std::string_view k) -> std::optional<std::string> {
                return k == "SUPABASE_URL" ? server.url() : "pk_test";
            },
            storage, std::make_shared<CurlHttpTransport>(), clock,
            test::settableAuthOptions(clock));
    }

    std::shared_ptr<test::FakeClock> clock;
    std::shared_ptr<test::MemoryAuthStorage> storage = std::make_shared<test::MemoryAuthStorage>();
    std::shared_ptr<SupabaseClient> client;
};

struct SkewCase {
    const char* name;
    double offset;
    /// Over two hours of hour-long tokens: one refresh an hour, and one more at sign-in for a
    /// clock ahead of the server's, which cannot tell a fresh token from an expired one.
    int refreshes;
};

TEST(AuthClientClock, TokensLastTheirLifetimeWhateverTheWallClockSays) {
    const SkewCase cases[] = {
        {"clock right", 0, 2},
        {"clock two hours fast", 7200, 3},
        {"clock two hours slow", -7200, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto serverClock = std::make_shared<test::FakeClock>(kNow);
        test::FakeAuthServer server(*serverClock);
        SkewedClient device(server, c.offset);
        const std::string refresh = server.startSession();
        // With the clock right, the token has 3600 seconds. With it two hours fast, the same
        // expiry seems an hour past, so setSession refreshes straight away; that is the third
        // refresh in the table.
        device.client->auth().setSession(server.accessTokenFor(refresh, 3600), refresh);
        // For the right clock, step 11 leaves 300 seconds, outside the 30-second margin, and step
        // 12 leaves none, so the first refresh happens there. The second falls at step 24, when
        // the replacement has run out too.
        for (int step = 0; step < 24; ++step) {  // two hours in steps of five minutes
            serverClock->advance(300);
            device.clock->advance(300);
            // The table answers 401 to a token expired on the server's clock.
            EXPECT_NO_THROW(device.client->rest("GET", RestQuery("things"))) << step;
        }
        EXPECT_EQ(server.refreshCalls(), c.refreshes);
        // After a restart the stored record still tells the time left.
        auto restarted = device.open(server);
        EXPECT_NO_THROW(restarted->rest("GET", RestQuery("things")));
        EXPECT_EQ(server.refreshCalls(), c.refreshes);
    }
}

// A call that sends the access token, so that one scenario can run through both the table and the
// auth endpoints.
struct RefusalCase {
    const char* name;
    std::function<void(SupabaseClient&)> call;
};

TEST_F(AuthClientTest, ATokenRefusedAsExpiredIsRefreshedOnceAndTheCallMadeAgain) {
    const RefusalCase cases[] = {
        {"REST", [](SupabaseClient& c) { c.rest("GET", RestQuery("things")); }},
        {"user", [](SupabaseClient& c) { c.auth().user(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto restarted = openWithStaleRecord();
        const int before = server.refreshCalls();
        std::latch start(2);
        std::thread callers[2];
        for (auto& caller : callers) {
            caller = std::thread([&] {
                start.arrive_and_wait();
                EXPECT_NO_THROW(c.call(*restarted));
            });
        }
        for (auto& caller : callers) {
            caller.join();
        }
        // A caller may be refused after the other one has already finished refreshing. It then has
        // to take the new token and repeat its call; refreshing again would make the difference 2.
        EXPECT_EQ(server.refreshCalls() - before, 1);
        EXPECT_TRUE(restarted->auth().hasSession());
    }
}

TEST_F(AuthClientTest, ASignOutWhoseTokenExpiredOnTheWayStillEndsTheSessionsElsewhere) {
    auto restarted = openWithStaleRecord();
    EXPECT_NO_THROW(restarted->auth().signOut());
    EXPECT_FALSE(restarted->auth().hasSession());
    EXPECT_EQ(server.refreshCalls(), 1);
    const auto logouts = server.server().requestsTo("/auth/v1/logout");
    // The first logout goes out with the expired token and is refused; after one refresh the
    // second carries the new token, which is why the two headers differ. Giving up after the
    // refusal would leave the other devices signed in.
    ASSERT_EQ(logouts.size(), 2u);
    EXPECT_NE(logouts[0].header("authorization"), logouts[1].header("authorization"));
}

TEST_F(AuthClientTest, ARefusalAfterTheRefreshIsNotMetWithAnotherOne) {
    // Refreshing cannot help in this setup, so a client that refreshed after each refusal would
    // loop. The expected sequence is request, refusal, one refresh, one repeat, and then the error
    // goes to the caller.
    server.accessLifetime = -100;  // every refreshed token arrives expired
    auto restarted = openWithStaleRecord();
    EXPECT_THROW(restarted->rest("GET", RestQuery("things")), PostgrestError);
    EXPECT_EQ(server.refreshCalls(), 1);
    EXPECT_EQ(server.server().requestsTo("/rest/v1/things").size(), 2u);
}

TEST_F(AuthClientTest, ARestoredSessionIsCheckedWithTheBackendOnce) {
    storeSession(3600);
    Events events;
    auto subscription = listen(events);
    auth().autoRefreshTick();
    auth().autoRefreshTick();
    EXPECT_EQ(server.server().requestsTo("/auth/v1/user").size(), 1u) << "asked once, then known";
    EXPECT_EQ(server.refreshCalls(), 0);

    // Another restart, after the user signed out everywhere on another device meanwhile.
    storeSession(3600);
    auto restarted = reopen();
    Events later;
    auto laterSubscription = restarted->auth().onAuthStateChange(
        [&later](AuthChangeEvent e, const std::optional<AuthSession>& s) {
            later.add(e, s.has_value());
        });
    // With an hour left no refresh is due, so the one-time check with the backend is what reveals
    // the revocation during this tick.
    server.revokeAll();
    restarted->auth().autoRefreshTick();
    EXPECT_EQ(later.count(AuthChangeEvent::signedOut), 1);
    EXPECT_FALSE(storage->retrieve(key()).has_value());
}

// A token pair of which one is malformed; the other is well formed, so a rejection can be put down
// to a single cause.
struct UnsafeTokenCase {
    const char* name;
    std::string access;
    std::string refresh;
};

TEST_F(AuthClientTest, TokensOutsideTheirAlphabetsAreNeverSentOrStored) {
    const std::string good = server.accessTokenFor(server.startSession(), 3600);
    const UnsafeTokenCase cases[] = {
        {"line break in the access token", good + "\r\nX-Injected: 1", "r1"},
        {"line break in the refresh token", good, "r1\r\nX-Injected: 1"},
        {"space", good + " x", "r1"},
        {"padding in the refresh token", good, "r1=="},
        {"empty segment", "a..b", "r1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(auth().setSession(c.access, c.refresh), AuthLocalError);
    }
    // The failure has to come from the local check, before a request is made; an error returned by
    // the backend would mean the token had already been sent.
    EXPECT_TRUE(server.server().requests().empty());
    EXPECT_FALSE(storage->retrieve(key()).has_value());

    // A stored record with such a token (edited by hand, say) is no session.
    json record = server.storedRecord(server.startSession(), 3600);
    // The rest of the record stays valid, so the bad token alone has to make it unreadable. A lone
    // line feed is enough, without a carriage return.
    record["accessToken"] = good + "\nX-Injected: 1";
    const std::string text = record.dump();
    storage->store(key(), {text.begin(), text.end()});
    auto restarted = reopen();
    EXPECT_FALSE(restarted->auth().hasSession());
}

}  // namespace
}  // namespace quorvel
