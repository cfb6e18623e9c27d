/*
 * Runs the auth client and the workspace store against a test backend taken from the environment,
 * to check that refresh, reuse, revocation and outages behave there as the client expects. Each
 * SignedInClient starts with a user whose token lifetimes the test chooses. Faults and request
 * logs are addressed by that user's id, so a test sees its own traffic and breaks its own calls.
 * The results are read from that log, the stored record, the auth events and the errors that reach
 * the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "SignedInClient.h"
#include "cloud/BackendError.h"
#include "cloud/SupabaseErrorMapper.h"
#include "cloud/SupabaseWorkspaceStore.h"

namespace quorvel {
namespace {

using nlohmann::json;
using test::SignedInClient;
using test::TestBackend;

// Listeners append under the mutex because an event may be reported on one of several calling
// threads; count() takes it for the same reason.
struct Events {
    std::mutex mutex;
    std::vector<AuthChangeEvent> seen;
    int count(AuthChangeEvent event) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(seen.begin(), seen.end(), event));
    }
};

class AuthSessionBackendTest : public ::testing::Test {
  protected:
    // The listener refers to events, so events must be declared before the subscription and be
    // destroyed after it.
    Subscription listen(SignedInClient& signedIn, Events& events) {
        return signedIn.client->auth().onAuthStateChange(
            [&events](AuthChangeEvent event, const std::optional<AuthSession>&) {
                std::lock_guard lock(events.mutex);
                events.seen.push_back(event);
            });
    }
    // Counts the token requests this user made, failed ones and retries included, not just
    // refreshes that succeeded.
    std::size_t refreshes(const SignedInClient& signedIn) {
        return backend.requests(signedIn.user.id, "/auth/v1/token").size();
    }

    // A fixture member, so it outlives the clients that the test bodies create from it.
    TestBackend backend = TestBackend::fromEnvironment();
};

TEST_F(AuthSessionBackendTest, AnExpiringTokenIsRefreshedOnceForTwoConcurrentReads) {
    SignedInClient signedIn(backend, {.expiresIn = 10});
    SupabaseWorkspaceStore workspaces(signedIn.client, signedIn.logger);
    Events events;
    auto subscription = listen(signedIn, events);
    signedIn.client->auth().session();  // expiring within 30 s: refreshed on use
    ASSERT_EQ(refreshes(signedIn), 1u);

    // A second session whose first token is short-lived, so that a refresh is due at once; the
    // replacement lives long, so a reader that comes after the shared refresh needs none.
    SignedInClient second(backend, {.expiresIn = 10, .refreshedExpiresIn = 3600});
    SupabaseWorkspaceStore secondWorkspaces(second.client, second.logger);
    std::latch start(2);
    std::thread readers[2];
    for (auto& reader : readers) {
        reader = std::thread([&] {
            start.arrive_and_wait();
            // The query succeeds only with a token the backend accepts, so both readers must end
            // up with the refreshed one, whichever of them started the refresh.
            EXPECT_EQ(secondWorkspaces.fetchAll().size(), 1u);
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(refreshes(second), 1u);
    const std::string rotated =
        second.storage->json(second.client->config().sessionStorageKey)->at("refreshToken");
    EXPECT_NE(rotated, second.user.refreshToken);
    // The next refresh sends the rotated token.
    second.client->auth().refreshSession();
    const json sent = backend.requests(second.user.id, "/auth/v1/token");
    // An assertion, not an expectation: indexing a const JSON array past its end is undefined, so
    // the test has to stop if the second request is absent.
    ASSERT_EQ(sent.size(), 2u);
    // The log keeps the body as a string that itself holds JSON, so it is parsed a second time
    // before the token can be read.
    EXPECT_EQ(json::parse(sent[1]["body"].get<std::string>())["refresh_token"], rotated);
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
}

TEST_F(AuthSessionBackendTest, ALostRefreshReplyIsRecoveredWithThePreviousToken) {
    SignedInClient signedIn(backend, {.expiresIn = 10});
    Events events;
    backend.addFault({{"method", "POST"},
                      {"path", "/auth/v1/token"},
                      {"user_id", signedIn.user.id},
                      {"drop", "after"},
                      {"times", 2}});
    auto subscription = listen(signedIn, events);
    // Retried at once, inside the backend's reuse window, which hands out the successor it
    // issued for the lost reply; waiting for a later check would end the session instead.
    const AuthSession session = signedIn.client->auth().session();
    EXPECT_NE(session.refreshToken, signedIn.user.refreshToken);
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
    EXPECT_TRUE(signedIn.client->auth().hasSession());
    SupabaseWorkspaceStore workspaces(signedIn.client, signedIn.logger);
    // Reading a table shows that the recovered access token is accepted by the backend, not merely
    // stored.
    EXPECT_EQ(workspaces.fetchAll().size(), 1u);
}

TEST_F(AuthSessionBackendTest, AReusedRefreshTokenEndsTheSessionOnce) {
    // A reuse interval of 0 removes the grace period, so presenting the first refresh token after
    // it has been rotated counts as reuse at once.
    SignedInClient signedIn(backend, {.expiresIn = 3600, .refreshReuseInterval = 0});
    Events events;
    auto subscription = listen(signedIn, events);
    signedIn.client->auth().refreshSession();
    // A stale copy of the first refresh token (a restored backup, say) is presented again.
    SignedInClient stale(backend);
    // The access token is cut to three characters and an x, which leaves no expiry to read, so
    // setSession falls back on the refresh token. Its refusal also ends the session of the client
    // that holds the successor, as the next refresh shows.
    EXPECT_THROW(stale.client->auth().setSession(signedIn.user.accessToken.substr(0, 3) + "x",
                                                 signedIn.user.refreshToken),
                 AuthApiError);
    try {
        signedIn.client->auth().refreshSession();
        FAIL();
    } catch (const AuthSessionMissingError&) {
    }
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 1);
    EXPECT_FALSE(signedIn.storage->retrieve(signedIn.client->config().sessionStorageKey));
    // Signed out now: the publishable key goes out and the user's rows are not readable.
    SupabaseWorkspaceStore workspaces(signedIn.client, signedIn.logger);
    EXPECT_TRUE(workspaces.fetchAll().empty());
}

// A fault for the token endpoint and the app-level error it should become. The test adds the
// method, path and user, so a case states only what sets it apart.
struct TransientCase {
    const char* name;
    json fault;
    AppError::Case expected;
};

TEST_F(AuthSessionBackendTest, RateLimitsAndServerErrorsKeepTheSession) {
    const TransientCase cases[] = {
        {"429",
         {{"status", 429},
          {"headers", {{"X-Supabase-Api-Version", "2024-01-01"}}},
          {"body", R"({"code":"over_request_rate_limit","msg":"slow"})"}},
         AppError::Case::rateLimited},
        {"429 from a proxy",
         {{"status", 429}, {"body", "Too Many Requests"}},
         AppError::Case::unknown},
        {"500",
         {{"status", 500}, {"body", R"({"code":"unexpected_failure"})"}},
         AppError::Case::serverError},
        {"503 plain", {{"status", 503}, {"body", "busy"}}, AppError::Case::serverError},
        {"dropped", {{"drop", "before"}, {"times", 3}}, AppError::Case::network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedInClient signedIn(backend, {.expiresIn = 10});
        SupabaseWorkspaceStore workspaces(signedIn.client, signedIn.logger);
        json fault = c.fault;
        fault["method"] = "POST";
        fault["path"] = "/auth/v1/token";
        fault["user_id"] = signedIn.user.id;
        fault["times"] = 10;  // outlasts the quick retries of one refresh
        backend.addFault(fault);
        Events events;
        std::optional<Subscription> subscription;
        try {
            workspaces.fetchAll();
            FAIL();
        } catch (const AppError& error) {
            EXPECT_EQ(error.value(), c.expected);
        }
        // The token has 10 seconds left, so the refresh comes before the query. When it fails, the
        // query must not go out with the old token or without one.
        EXPECT_TRUE(backend.requests(signedIn.user.id, "/rest/v1/workspaces").empty());
        EXPECT_TRUE(signedIn.client->auth().hasSession());
        EXPECT_TRUE(signedIn.storage->retrieve(signedIn.client->config().sessionStorageKey));
        // Ten failures are more than one refresh uses, so the rest have to be cleared before the
        // same client can be seen to recover.
        backend.clearFaults(signedIn.user.id);
        // Listening starts here, so the count covers the recovery; the failed phase is judged by
        // the session and store checks above.
        subscription.emplace(listen(signedIn, events));
        EXPECT_EQ(workspaces.fetchAll().size(), 1u);
        EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 0);
    }
}

TEST_F(AuthSessionBackendTest, AGlobalSignOutElsewhereEndsThisSessionWithOneSignedOut) {
    SignedInClient signedIn(backend);
    Events events;
    auto subscription = listen(signedIn, events);
    // The same user on another device signs out everywhere.
    TestBackend::User other = backend.createSession(signedIn.user.id, {});
    auto device = makeSupabaseClient(
        [this](std::string_view key) -> std::optional<std::string> {
            return key == "SUPABASE_URL" ? backend.url() : backend.publishableKey();
        },
        std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
        std::make_shared<SystemClock>());
    device->auth().setSession(other.accessToken, other.refreshToken);
    // The sign-out is global, so it revokes the first client's session as well. That client is not
    // told and finds out on its next request.
    device->auth().signOut();

    test::RecordingLogger logger;
    const SupabaseErrorMapper mapper(logger);
    std::latch start(2);
    std::thread callers[2];
    for (auto& caller : callers) {
        caller = std::thread([&] {
            start.arrive_and_wait();
            try {
                signedIn.client->auth().user();
                ADD_FAILURE();
            } catch (const std::exception& error) {
                // Both callers have to see the same app-level error, whether they were refused by
                // the backend or found the session already ended by the other thread.
                EXPECT_EQ(mapper.map(error).value(), AppError::Case::unauthorized);
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(events.count(AuthChangeEvent::signedOut), 1);
    EXPECT_FALSE(signedIn.client->auth().hasSession());
    // An ended session is an expected outcome, so mapping it must not leave an error in the log.
    EXPECT_TRUE(logger.errors.empty());
}

TEST_F(AuthSessionBackendTest, UserMetadataUpdatesMerge) {
    SignedInClient signedIn(backend, {.userMetadata = {{"theme", "dark"}}});
    const json tour = {
        {"completed", true}, {"version", 1}, {"completedAt", "2025-03-07T09:15:00Z"}};
    signedIn.client->auth().updateUserData({{"product_tour", tour}});
    const AuthUser user = signedIn.client->auth().user();
    EXPECT_EQ(user.userMetadata["product_tour"], tour);
    // The update mentioned product_tour alone. The theme set when the user was created has to
    // survive, so the update adds to the metadata instead of replacing it.
    EXPECT_EQ(user.userMetadata["theme"], "dark");
    // The log is selected by path, not by method, so the header checks below cover the later read
    // of the user as well as the update.
    const json put = backend.requests(signedIn.user.id, "/auth/v1/user");
    ASSERT_FALSE(put.empty());
    for (const auto& request : put) {
        EXPECT_EQ(request["headers"]["x-supabase-api-version"], "2024-01-01");
        EXPECT_EQ(request["headers"]["apikey"], backend.publishableKey());
    }
}

}  // namespace
}  // namespace quorvel
