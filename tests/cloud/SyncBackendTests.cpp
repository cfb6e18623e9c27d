#include <gtest/gtest.h>

#include <algorithm>

#include "SignedInClient.h"
#include "cloud/SupabaseAccountService.h"
#include "cloud/SupabaseAuthService.h"
#include "cloud/SupabaseProjectStore.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "cloud/SupabaseWorkspaceStore.h"
#include "cloud/SyncEngine.h"
#include "core/AppError.h"
#include "core/SyncStateRepository.h"
#include "core/SystemClock.h"
#include "support/FakeNetworkReachability.h"
#include "support/ManualExecutor.h"
#include "support/TestConditions.h"
#include "support/TrackingCore.h"
#include "support/VirtualScheduler.h"

namespace quorvel {
namespace {

/// One device: its own store, signed in to the local test backend as `user` (its own session),
/// with the real remote stores, sign-in service and sync engine.
struct Device {
    Device(const test::TestBackend& backend, const test::TestBackend::User& user)
        : core(SystemClock().now()),
          storage(std::make_shared<test::MemoryAuthStorage>()),
          client(makeSupabaseClient(
              [&backend](std::string_view key) -> std::optional<std::string> {
                  return key == "SUPABASE_URL" ? backend.url() : backend.publishableKey();
              },
              storage, std::make_shared<CurlHttpTransport>(), core.clock)),
          auth(std::make_shared<SupabaseAuthService>(
              std::make_shared<CurrentValueSubject<AuthStatus>>(AuthStatus::loading()), client,
              logger)),
          userId(*Uuid::parse(user.id)),
          workspaceId(*Uuid::parse(user.personalWorkspaceId)) {
        client->auth().setSession(user.accessToken, user.refreshToken);
        engine = SyncEngine::create(
            {.local = {.timeEntryRepository = core.entries,
                       .projectRepository = core.projects,
                       .workspaceRepository = core.workspaces,
                       .trackingStateRepository = core.states,
                       .syncStateRepository = syncStates,
                       .recordLock = core.storage,
                       .clock = core.clock},
             .remoteTimeEntryStore = std::make_shared<SupabaseTimeEntryStore>(client, logger),
             .remoteProjectStore = std::make_shared<SupabaseProjectStore>(client, logger),
             .remoteWorkspaceStore = std::make_shared<SupabaseWorkspaceStore>(client, logger),
             .authService = auth,
             .networkReachability = reachability,
             .logger = logger,
             .closeRunningEntries = std::make_shared<CloseRunningEntriesUseCase>(
                 core.entries, core.states, core.clock, logger, core.storage),
             .mainScheduler = mainLoop,
             .executor = worker});
        auth->restoreSession();
    }

    bool sync() {
        engine->syncSerialized();
        return engine->status().kind() == SyncStatus::Kind::succeeded;
    }
    TimeEntry addEntry(double hoursAgo, double minutes) {
        const Date start = addSeconds(core.clock->now(), -hoursAgo * 3600);
        TimeEntry entry{.id = Uuid::random(),
                        .projectId = Project::workTimeProjectId,
                        .day = defaultTimeZone().startOfDay(start),
                        .startTime = start,
                        .endTime = addSeconds(start, minutes * 60),
                        .source = TimeEntrySource::automatic,
                        .note = std::nullopt,
                        .updatedAt = core.clock->now(),
                        .deletedAt = std::nullopt,
                        .workspaceId = workspaceId};
        core.entries->save(entry);
        return entry;
    }
    std::optional<TimeEntry> entry(const Uuid& id) {
        for (auto& e : core.entries->allEntriesIncludingDeleted()) {
            if (e.id == id)
                return e;
        }
        return std::nullopt;
    }

    test::TrackingCore core;
    std::shared_ptr<SyncStateRepository> syncStates =
        std::make_shared<SyncStateRepository>(core.storage);
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<test::MemoryAuthStorage> storage;
    std::shared_ptr<SupabaseClient> client;
    std::shared_ptr<SupabaseAuthService> auth;
    std::shared_ptr<test::FakeNetworkReachability> reachability =
        std::make_shared<test::FakeNetworkReachability>(true);
    std::shared_ptr<test::VirtualScheduler> mainLoop = std::make_shared<test::VirtualScheduler>();
    std::shared_ptr<test::ManualExecutor> worker = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<SyncEngine> engine;
    Uuid userId;
    Uuid workspaceId;
};

class SyncBackendTest : public testing::Test {
  protected:
    test::TestBackend backend = test::TestBackend::fromEnvironment();
    test::TestBackend::User user = backend.createUser();
    test::TestBackend::User secondSession = backend.createSession(user.id, {});
};

TEST_F(SyncBackendTest, TwoDevicesConvergeAndANewerEditWinsEitherWay) {
    Device a(backend, user);
    Device b(backend, secondSession);
    const auto fromA = a.addEntry(3, 30);
    const auto fromB = b.addEntry(2, 45);
    Project projectA = test::makeProject("Von A", a.workspaceId);
    projectA.updatedAt = a.core.clock->now();
    a.core.storeProject(projectA);

    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    ASSERT_TRUE(b.sync()) << b.logger->errors.back();
    ASSERT_TRUE(a.sync());
    for (Device* device : {&a, &b}) {
        EXPECT_TRUE(device->entry(fromA.id).has_value());
        EXPECT_TRUE(device->entry(fromB.id).has_value());
        EXPECT_TRUE(device->core.storedProject(projectA.id).has_value());
    }

    // B edits later: A takes B's copy; then A deletes it later still: B sees the tombstone.
    auto edited = *b.entry(fromA.id);
    b.core.clock->advance(5);
    edited.note = "auf B geändert";
    edited.updatedAt = b.core.clock->now();
    b.core.entries->save(edited);
    ASSERT_TRUE(b.sync());
    ASSERT_TRUE(a.sync());
    EXPECT_EQ(a.entry(fromA.id)->note, std::optional<std::string>("auf B geändert"));

    auto deleted = *a.entry(fromA.id);
    a.core.clock->advance(10);
    deleted.deletedAt = a.core.clock->now();
    deleted.updatedAt = a.core.clock->now();
    a.core.entries->save(deleted);
    ASSERT_TRUE(a.sync());
    ASSERT_TRUE(b.sync());
    EXPECT_TRUE(b.entry(fromA.id)->deletedAt.has_value());

    // 181 days on, the next run on each side purges it from both.
    for (Device* device : {&a, &b})
        device->core.clock->advance(181 * 86400.0);
    ASSERT_TRUE(a.sync());
    ASSERT_TRUE(b.sync());
    EXPECT_FALSE(a.entry(fromA.id).has_value());
    EXPECT_FALSE(b.entry(fromA.id).has_value());
    EXPECT_TRUE(backend.requests(user.id, "/rest/v1/time_entries").size() > 0);
}

TEST_F(SyncBackendTest, APushWhoseReplyIsLostCreatesNoDuplicate) {
    Device a(backend, user);
    const auto entry = a.addEntry(1, 20);
    // The write is applied, then the connection drops before the reply (twice, so libcurl's
    // own silent repeat on a reused connection cannot hide it).
    backend.addFault({{"method", "POST"},
                      {"path", "/rest/v1/time_entries"},
                      {"user_id", user.id},
                      {"drop", "after"},
                      {"times", 2}});
    EXPECT_FALSE(a.sync());
    EXPECT_EQ(a.engine->status().kind(), SyncStatus::Kind::failed);
    backend.clearFaults(user.id);
    ASSERT_TRUE(a.sync());
    Device b(backend, secondSession);
    ASSERT_TRUE(b.sync());
    EXPECT_EQ(b.core.entries->allEntriesIncludingDeleted().size(), 1u);
    EXPECT_TRUE(b.entry(entry.id).has_value());
}

TEST_F(SyncBackendTest, FaultsMidRunFailWithTheUserMessageLoseNothingAndTheNextRunCompletes) {
    struct Case {
        const char* name;
        nlohmann::json fault;
        AppError::Case expected;
    };
    const Case cases[] = {
        {"serverError",
         {{"method", "GET"}, {"path", "/rest/v1/time_entries"}, {"status", 500}},
         AppError::Case::serverError},
        {"rateLimited",
         {{"method", "POST"}, {"path", "/rest/v1/projects"}, {"status", 429}},
         AppError::Case::rateLimited},
        {"dropped",
         {{"method", "GET"}, {"path", "/rest/v1/workspaces"}, {"drop", "partial"}},
         AppError::Case::network},
        {"malformedRows",
         {{"method", "GET"}, {"path", "/rest/v1/projects"}, {"malformed", true}},
         AppError::Case::unknown},
    };
    for (const auto& c : cases) {
        const auto person = backend.createUser();
        Device a(backend, person);
        Project project = test::makeProject("Fehlerfall", a.workspaceId);
        project.updatedAt = a.core.clock->now();
        a.core.storeProject(project);
        const auto entry = a.addEntry(1, 10);
        auto fault = c.fault;
        fault["user_id"] = person.id;
        backend.addFault(fault);
        EXPECT_FALSE(a.sync()) << c.name;
        EXPECT_EQ(a.engine->status(), SyncStatus::failed(AppError(c.expected).errorDescription()))
            << c.name;
        EXPECT_TRUE(a.entry(entry.id).has_value()) << c.name;
        EXPECT_TRUE(a.core.storedProject(project.id).has_value()) << c.name;
        backend.clearFaults(person.id);
        EXPECT_TRUE(a.sync()) << c.name;
    }
}

TEST_F(SyncBackendTest, AGlobalSignOutFromAnotherDeviceWipesThisOneOnce) {
    Device a(backend, user);
    a.addEntry(1, 10);
    ASSERT_TRUE(a.sync());
    ASSERT_TRUE(a.auth->authStatus().isSignedIn());

    test::SignedInClient other(backend);  // unrelated user, to show nothing crosses over
    Device b(backend, secondSession);
    b.auth->signOut();  // global: every session of the user ends

    // A's next request finds the session gone: signed out, and the local copies are wiped.
    EXPECT_ANY_THROW(a.client->auth().refreshSession());
    EXPECT_EQ(a.auth->authStatus(), AuthStatus::signedOut());
    EXPECT_TRUE(a.core.entries->allEntriesIncludingDeleted().empty());
    EXPECT_EQ(std::count_if(a.logger->errors.begin(), a.logger->errors.end(),
                            [](const std::string& line) {
                                return line.find("gelöscht") != std::string::npos;
                            }),
              0);
}

TEST_F(SyncBackendTest, SignInFromTheCallbackAndSignOutOnlineAndOffline) {
    Device a(backend, user);
    a.client->auth().signOut();
    EXPECT_EQ(a.auth->authStatus(), AuthStatus::signedOut());
    // The browser hands over a new session of the same user.
    const auto fresh = backend.createSession(user.id, {});

    a.auth->completeSignIn(fresh.accessToken, fresh.refreshToken);
    ASSERT_TRUE(a.auth->authStatus().isSignedIn());
    EXPECT_EQ(a.auth->authStatus().userId(), std::optional(a.userId));

    a.addEntry(1, 10);
    a.reachability->setOnline(false);
    EXPECT_EQ(a.engine->signOutFlushing(), std::optional<bool>(true)) << "offline: warned";
    EXPECT_TRUE(a.core.entries->allEntriesIncludingDeleted().empty());
    EXPECT_EQ(a.auth->authStatus(), AuthStatus::signedOut());
    EXPECT_FALSE(a.storage->json("sb-127-auth-token").has_value());

    EXPECT_THROW(a.auth->completeSignIn("not-a-token", "nope"), AppError);
}

TEST_F(SyncBackendTest, AccountDeletionKeepsTheTrackedTimeHereAndRemovesTheAccount) {
    Device a(backend, user);
    const auto entry = a.addEntry(1, 10);
    ASSERT_TRUE(a.sync());
    SupabaseAccountService accounts(a.client, a.logger);
    accounts.deleteAccount();
    a.engine->accountDeletedFlushing();
    EXPECT_TRUE(a.entry(entry.id).has_value());
    EXPECT_EQ(a.auth->authStatus(), AuthStatus::signedOut());
    EXPECT_THROW(accounts.deleteAccount(), AppError) << "no session any more";
    // The other session of the deleted user is gone too.
    EXPECT_ANY_THROW(Device(backend, secondSession));
}

TEST_F(SyncBackendTest, RestoreAtStartFollowsTheStoredSession) {
    auto lookup = [this](std::string_view key) -> std::optional<std::string> {
        return key == "SUPABASE_URL" ? backend.url() : backend.publishableKey();
    };
    for (const bool stored : {true, false}) {
        const auto person = backend.createUser();
        // The session store as an earlier run of the app left it.
        auto storage = std::make_shared<test::MemoryAuthStorage>();
        if (stored) {
            makeSupabaseClient(lookup, storage, std::make_shared<CurlHttpTransport>(),
                               std::make_shared<SystemClock>())
                ->auth()
                .setSession(person.accessToken, person.refreshToken);
        }
        auto client = makeSupabaseClient(lookup, storage, std::make_shared<CurlHttpTransport>(),
                                         std::make_shared<SystemClock>());
        SupabaseAuthService auth(
            std::make_shared<CurrentValueSubject<AuthStatus>>(AuthStatus::loading()), client,
            std::make_shared<test::RecordingLogger>());
        EXPECT_EQ(auth.authStatus(), AuthStatus::loading());
        auth.restoreSession();
        if (stored) {
            EXPECT_EQ(auth.authStatus(),
                      AuthStatus::signedIn(*Uuid::parse(person.id), person.email));
        } else {
            EXPECT_EQ(auth.authStatus(), AuthStatus::signedOut());
        }
    }
}

TEST_F(SyncBackendTest, TheQuitFlushWithAStalledBackendIsCutWithoutHarmAndLosesNothing) {
    Device a(backend, user);
    a.core.enableTracking->execute();
    a.core.tick->execute();
    const auto asked = [&] { return backend.requests(user.id, "/rest/v1/workspaces").size(); };
    const auto askedBefore = asked();
    backend.addFault({{"method", "GET"},
                      {"path", "/rest/v1/workspaces"},
                      {"user_id", user.id},
                      {"delay_ms", 4000}});
    // The caller stops waiting after 3 s; the flush has closed the entry before its sync, which
    // is still held by the backend when the caller looks.
    std::atomic<bool> ended{false};
    std::thread flush([&] {
        a.engine->flushForTermination();
        ended = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(10));
    while (asked() == askedBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(ended) << "the stalled sync outlasts the caller's wait";
    auto local = a.core.entries->allEntriesIncludingDeleted();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_FALSE(local[0].isRunning());
    EXPECT_FALSE(a.core.states->load().activeEntryId.has_value());
    flush.join();
    backend.clearFaults(user.id);
}

}  // namespace
}  // namespace quorvel
