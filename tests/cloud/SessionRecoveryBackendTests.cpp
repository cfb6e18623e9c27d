#include <gtest/gtest.h>

#include "SignedInClient.h"
#include "cloud/BackendError.h"
#include "cloud/SupabaseAuthService.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "cloud/SupabaseWorkspaceStore.h"
#include "core/model/Calendar.h"

namespace quorvel {
namespace {

using nlohmann::json;
using test::SignedInClient;
using test::TestBackend;

/// The system clock set `offset` seconds off, as on a machine whose clock is wrong.
class OffsetClock final : public ClockProviding {
  public:
    explicit OffsetClock(double offset) : offset_(offset) {}
    Date now() override { return SystemClock().now() + Seconds{offset_}; }

  private:
    double offset_;
};

/// A client of the local test backend over `storage`, as the app builds it at start, with the
/// wall clock `offset` seconds off.
std::shared_ptr<SupabaseClient> openClient(const TestBackend& backend,
                                           std::shared_ptr<test::MemoryAuthStorage> storage,
                                           double offset = 0) {
    return makeSupabaseClient(
        [&backend](std::string_view key) -> std::optional<std::string> {
            return key == "SUPABASE_URL" ? backend.url() : backend.publishableKey();
        },
        std::move(storage), std::make_shared<CurlHttpTransport>(),
        std::make_shared<OffsetClock>(offset),
        AuthClientOptions{.refreshRetry = test::quickRefreshRetry()});
}

class SessionRecoveryBackendTest : public ::testing::Test {
  protected:
    std::size_t refreshes(const SignedInClient& account) {
        return backend.requests(account.user.id, "/auth/v1/token").size();
    }
    static std::string key(const SignedInClient& account) {
        return account.client->config().sessionStorageKey;
    }

    /// The stored session as an earlier launch left it an hour ago: its access token has
    /// expired on the backend, and its expiry is the backend's own, as earlier builds kept it.
    void storeSessionFromAnHourAgo(SignedInClient& account) {
        const TestBackend::User stale = backend.createSession(account.user.id, {.expiresIn = -120});
        json record = *account.storage->json(key(account));
        record["accessToken"] = stale.accessToken;
        record["refreshToken"] = stale.refreshToken;
        record["expiresIn"] = 3600;
        record["expiresAt"] = stale.expiresAt;
        const std::string text = record.dump();
        account.storage->store(key(account), {text.begin(), text.end()});
    }

    void dropRequests(const SignedInClient& account, const std::string& method,
                      const std::string& path) {
        backend.addFault({{"method", method},
                          {"path", path},
                          {"user_id", account.user.id},
                          {"drop", "before"},
                          {"times", 100}});
    }

    /// What a sync run asks of the backend: the workspaces, one entry pushed, the entries read.
    static void syncOnce(const std::shared_ptr<SupabaseClient>& client,
                         const SignedInClient& account, int round) {
        auto logger = std::make_shared<test::RecordingLogger>();
        ASSERT_EQ(SupabaseWorkspaceStore(client, logger).fetchAll().size(), 1u);
        SupabaseTimeEntryStore entries(client, logger);
        const Date start = dateFromUnixSeconds(1797415200.0 + round * 3600.0);
        entries.upsert({TimeEntryRemoteDTO{
            .id = Uuid::random(),
            .userId = account.userId(),
            .projectId = Project::workTimeProjectId,
            .day = TimeEntryRemoteDTO::formatDay(start, Calendar(defaultTimeZone())),
            .startTime = start,
            .endTime = start + Seconds{1800},
            .source = "automatic",
            .note = std::nullopt,
            .updatedAt = start,
            .deletedAt = std::nullopt,
            .workspaceId = account.workspaceId(),
        }});
        EXPECT_EQ(entries.fetchAll(account.userId()).size(), static_cast<std::size_t>(round + 1));
    }

    TestBackend backend = TestBackend::fromEnvironment();
};

struct SkewCase {
    const char* name;
    double offset;
    /// A clock ahead cannot tell a fresh token from an expired one: one refresh at sign-in.
    std::size_t signInRefreshes;
};

TEST_F(SessionRecoveryBackendTest, AClockTwoHoursOffSyncsWithOneRefreshPerTokenLifetime) {
    const SkewCase cases[] = {{"two hours slow", -7200, 0}, {"two hours fast", 7200, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The browser hands a fresh session to this machine.
            SignedInClient account(backend);
            const TestBackend::User fresh = backend.createSession(account.user.id, {});
            auto device =
                openClient(backend, std::make_shared<test::MemoryAuthStorage>(), c.offset);
            const std::size_t before = refreshes(account);
            device->auth().setSession(fresh.accessToken, fresh.refreshToken);
            for (int round = 0; round < 3; ++round) {
                syncOnce(device, account, round);
            }
            EXPECT_EQ(refreshes(account) - before, c.signInRefreshes) << "signed in";
        }
        {
            // The app starts with the session it stored an hour ago.
            SignedInClient account(backend);
            storeSessionFromAnHourAgo(account);
            auto device = openClient(backend, account.storage, c.offset);
            const std::size_t before = refreshes(account);
            for (int round = 0; round < 3; ++round) {
                syncOnce(device, account, round);
            }
            // Ahead of the first request for the fast clock; after the backend's 401 for the
            // slow one, which took the token for an hour younger.
            EXPECT_EQ(refreshes(account) - before, 1u) << "restored";
        }
    }
}

TEST_F(SessionRecoveryBackendTest, AnOfflineStartKeepsTheSessionAndSignsInWhenTheBackendAnswers) {
    SignedInClient account(backend);
    storeSessionFromAnHourAgo(account);
    dropRequests(account, "POST", "/auth/v1/token");  // the network is not up yet
    auto device = openClient(backend, account.storage);
    auto status = std::make_shared<CurrentValueSubject<AuthStatus>>(AuthStatus::loading());
    SupabaseAuthService auth(status, device, account.logger);
    auth.restoreSession();
    const AuthStatus signedIn = AuthStatus::signedIn(account.userId(), account.user.email);
    EXPECT_EQ(status->value(), signedIn);
    EXPECT_TRUE(account.storage->retrieve(key(account)).has_value());
    auto logger = std::make_shared<test::RecordingLogger>();
    EXPECT_THROW(SupabaseWorkspaceStore(device, logger).fetchAll(), AppError);

    backend.clearFaults(account.user.id);
    device->auth().autoRefreshTick();
    EXPECT_EQ(SupabaseWorkspaceStore(device, logger).fetchAll().size(), 1u);
    EXPECT_EQ(status->value(), signedIn);
}

TEST_F(SessionRecoveryBackendTest, ASessionEndedElsewhereIsNoticedAsSoonAsTheBackendAnswers) {
    struct Case {
        const char* name;
        bool answersAtStart;
    };
    for (const Case c : {Case{"at start", true}, Case{"once the backend answers", false}}) {
        SCOPED_TRACE(c.name);
        SignedInClient account(backend);
        // The same user signs out everywhere on another device while this one is off.
        const TestBackend::User other = backend.createSession(account.user.id, {});
        auto elsewhere = openClient(backend, std::make_shared<test::MemoryAuthStorage>());
        elsewhere->auth().setSession(other.accessToken, other.refreshToken);
        elsewhere->auth().signOut();

        if (!c.answersAtStart) {
            dropRequests(account, "GET", "/auth/v1/user");
        }
        auto device = openClient(backend, account.storage);
        auto status = std::make_shared<CurrentValueSubject<AuthStatus>>(AuthStatus::loading());
        SupabaseAuthService auth(status, device, account.logger);
        auth.restoreSession();
        if (!c.answersAtStart) {
            EXPECT_TRUE(status->value().isSignedIn()) << "no answer yet: the session stands";
            backend.clearFaults(account.user.id);
            device->auth().autoRefreshTick();
        }
        EXPECT_EQ(status->value(), AuthStatus::signedOut());
        EXPECT_FALSE(account.storage->retrieve(key(account)).has_value());
    }
}

}  // namespace
}  // namespace quorvel
