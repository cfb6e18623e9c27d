#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "SignedInClient.h"
#include "cloud/SupabaseAccountService.h"
#include "cloud/SupabaseAuthService.h"
#include "cloud/SupabaseProjectStore.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "cloud/SupabaseWorkspaceStore.h"
#include "cloud/SyncEngine.h"
#include "core/messages/AppError.h"
#include "core/ports/SystemClock.h"
#include "core/storage/CloudDataOwnerRepository.h"
#include "core/storage/SyncStateRepository.h"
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
    Device(const test::TestBackend& backend, const test::TestBackend::User& user,
           std::shared_ptr<HttpTransport> transport = std::make_shared<CurlHttpTransport>())
        : Device(backend, std::make_shared<test::TrackingCore>(SystemClock().now()),
                 std::move(transport)) {
        signIn(user);
    }
    /// The app started on `machine`'s store, finding no session to restore: a restart after
    /// the stored session was lost, or another app run on the same store.
    Device(const test::TestBackend& backend, std::shared_ptr<test::TrackingCore> machine,
           std::shared_ptr<HttpTransport> transport = std::make_shared<CurlHttpTransport>())
        : machine(std::move(machine)),
          core(*this->machine),
          storage(std::make_shared<test::MemoryAuthStorage>()),
          client(makeSupabaseClient(
              [&backend](std::string_view key) -> std::optional<std::string> {
                  return key == "SUPABASE_URL" ? backend.url() : backend.publishableKey();
              },
              storage, std::move(transport), core.clock)),
          auth(std::make_shared<SupabaseAuthService>(
              std::make_shared<CurrentValueSubject<AuthStatus>>(AuthStatus::loading()), client,
              logger)) {
        engine = SyncEngine::create(
            {.local = {.timeEntryRepository = core.entries,
                       .projectRepository = core.projects,
                       .workspaceRepository = core.workspaces,
                       .trackingStateRepository = core.states,
                       .syncStateRepository = syncStates,
                       .recordLock = core.storage,
                       .clock = core.clock,
                       .endLeftRunningEntry = core.endLeftRunningEntry},
             .cloudDataOwner = std::make_shared<CloudDataOwnerRepository>(core.storage),
             .remoteTimeEntryStore = std::make_shared<SupabaseTimeEntryStore>(client, logger),
             .remoteProjectStore = std::make_shared<SupabaseProjectStore>(client, logger),
             .remoteWorkspaceStore = std::make_shared<SupabaseWorkspaceStore>(client, logger),
             .authService = auth,
             .networkReachability = reachability,
             .logger = logger,
             .closeRunningEntries = core.closeRunningEntries,
             .mainScheduler = mainLoop,
             .executor = worker});
        auth->restoreSession();
    }

    /// The browser hands this session over.
    void signIn(const test::TestBackend::User& user) {
        auth->completeSignIn(user.accessToken, user.refreshToken);
        userId = *Uuid::parse(user.id);
        workspaceId = *Uuid::parse(user.personalWorkspaceId);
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
    /// Rows straight into a table, as this device's user, in one request.
    void insertRows(const std::string& table, const nlohmann::json& rows) {
        std::set<std::string> names;
        for (const auto& row : rows) {
            for (const auto& [key, value] : row.items())
                names.insert(key);
        }
        client->rest("POST", RestQuery(table).columns(names), rows.dump(),
                     "resolution=merge-duplicates,return=minimal");
    }
    /// This user's rows of the table on the backend, by id.
    std::map<Uuid, TimeEntryRemoteDTO> backendEntries() {
        std::map<Uuid, TimeEntryRemoteDTO> byId;
        for (auto& row : SupabaseTimeEntryStore(client, logger).fetchAll(userId))
            byId.emplace(row.id, row);
        return byId;
    }
    /// This device's requests under the path that wrote something, so far.
    std::size_t writesSent(const test::TestBackend& backend, const std::string& path) {
        const auto seen = backend.requests(userId.uuidString(), path);
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [](const nlohmann::json& request) {
                return request["method"] == "POST" || request["method"] == "PATCH";
            }));
    }
    /// Ticks every 2 s for `seconds`, as the heartbeat does.
    void track(double seconds) {
        for (double elapsed = 0; elapsed < seconds; elapsed += 2) {
            core.clock->advance(2);
            core.tick->execute();
        }
    }
    /// The app's quit: the running entries close, then the engine's flush syncs once more.
    void quit() {
        core.closeRunningEntries->execute(true);
        engine->flushForTermination();
    }
    std::optional<TimeEntry> entry(const Uuid& id) {
        for (auto& e : core.entries->allEntriesIncludingDeleted()) {
            if (e.id == id)
                return e;
        }
        return std::nullopt;
    }

    std::shared_ptr<test::TrackingCore> machine;
    test::TrackingCore& core;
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

/// Moves the devices' clocks (which start at the same instant) just past a day's end when one
/// is near, so that no midnight break falls into a test that tracks for minutes.
void clearOfMidnight(std::initializer_list<Device*> devices) {
    const Date now = (*devices.begin())->core.clock->now();
    const Calendar& berlin = defaultTimeZone();
    const double left = secondsBetween(now, *berlin.nextDayStart(berlin.startOfDay(now)));
    if (left < 1800) {
        for (Device* device : devices)
            device->core.clock->advance(left + 60);
    }
}

/// Spans that start no earlier than the one before ends, in start order; none runs.
template <class Entry>
void expectOneAfterAnother(std::vector<Entry> entries, const char* where) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.startTime < b.startTime; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(entries[i].endTime.has_value()) << where << ": entry " << i << " runs";
        EXPECT_GE(secondsBetween(entries[i].startTime, *entries[i].endTime), 0) << where;
        if (i + 1 < entries.size()) {
            EXPECT_LE(*entries[i].endTime, entries[i + 1].startTime)
                << where << ": entries " << i << " and " << i + 1 << " overlap";
        }
    }
}

class SyncBackendTest : public testing::Test {
  protected:
    /// A user's rows as the backend holds them, read through a session of their own.
    std::vector<TimeEntryRemoteDTO> rowsOnTheBackend(const std::string& userId) {
        auto reader = backend.createSession(userId, {});
        auto client = makeSupabaseClient(
            [this](std::string_view key) -> std::optional<std::string> {
                return key == "SUPABASE_URL" ? backend.url() : backend.publishableKey();
            },
            std::make_shared<test::MemoryAuthStorage>(), std::make_shared<CurlHttpTransport>(),
            std::make_shared<SystemClock>());
        client->auth().setSession(reader.accessToken, reader.refreshToken);
        return SupabaseTimeEntryStore(client, std::make_shared<test::RecordingLogger>())
            .fetchAll(*Uuid::parse(userId));
    }

    /// After a little more tracking and the quit: the `count` entries here, none running and
    /// none overlapping, are the user's rows on the backend, each once.
    void quitAndExpectEachEntryOnceWithoutOverlap(Device& a, std::size_t count) {
        a.track(30);
        a.quit();
        const auto here = a.core.entries->allEntriesIncludingDeleted();
        const auto there = rowsOnTheBackend(user.id);
        EXPECT_EQ(here.size(), count);
        expectOneAfterAnother(here, "here");
        expectOneAfterAnother(there, "backend");
        std::multiset<Uuid> hereIds;
        std::multiset<Uuid> thereIds;
        for (const auto& entry : here)
            hereIds.insert(entry.id);
        for (const auto& row : there)
            thereIds.insert(row.id);
        EXPECT_EQ(hereIds, thereIds);
    }

    test::TestBackend backend = test::TestBackend::fromEnvironment();
    test::TestBackend::User user = backend.createUser();
    test::TestBackend::User secondSession = backend.createSession(user.id, {});
};

/// An organization workspace where the user works beside a colleague (its owner), with one
/// project of the colleague's in it.
struct SharedWorkspace {
    SharedWorkspace(const test::TestBackend& backend, const test::TestBackend::User& user)
        : colleague(backend),
          id(*Uuid::parse(backend.createWorkspace(
              "Firma", "ORGANIZATION", "Europe/Berlin",
              {{.userId = user.id, .active = true, .role = "member"},
               {.userId = colleague.user.id, .active = true, .role = "owner"}}))),
          theirs{.id = Uuid::random(),
                 .userId = colleague.userId(),
                 .name = "Kundenprojekt",
                 .colorHex = "3B82F6",
                 .isDefault = false,
                 .isArchived = false,
                 .customer = "ACME",
                 .notes = "",
                 .updatedAt = addSeconds(SystemClock().now(), -3600),
                 .workspaceId = id} {
        SupabaseProjectStore(colleague.client, colleague.logger).upsert({theirs});
    }

    test::SignedInClient colleague;
    Uuid id;
    ProjectRemoteDTO theirs;
};

/// A transport that runs `between` once, right after the first reply to a read under `path`:
/// what another device does while this one is between two pages.
class BetweenPagesTransport final : public HttpTransport {
  public:
    BetweenPagesTransport(std::string path, std::function<void()> between)
        : path_(std::move(path)), between_(std::move(between)) {}
    HttpResponse send(const HttpRequest& request) override {
        HttpResponse response = inner_.send(request);
        if (request.method == "GET" && request.url.find(path_) != std::string::npos &&
            !done_.exchange(true)) {
            between_();
        }
        return response;
    }

  private:
    CurlHttpTransport inner_;
    std::string path_;
    std::function<void()> between_;
    std::atomic<bool> done_{false};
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

TEST_F(SyncBackendTest, AnInvoluntaryEndKeepsUnpushedTimeAndItsAccountPushesItOnceOnReturn) {
    struct Case {
        const char* name;
        double refreshReuseInterval;
        /// Ends the session behind the device's back; the device learns of it at its next
        /// refresh.
        std::function<void(const test::TestBackend&, const test::TestBackend::User&)> end;
    };
    const Case cases[] = {
        {"serverRevoke", 10,
         [](const test::TestBackend& server, const test::TestBackend::User& person) {
             server.revokeSessions(person.id);
         }},
        {"globalSignOutOnAnotherDevice", 10,
         [](const test::TestBackend& server, const test::TestBackend::User& person) {
             Device(server, server.createSession(person.id, {})).auth->signOut();
         }},
        // The reply to a refresh is lost and the token goes out again too late: the server
        // takes it for a reuse and ends the session.
        {"lostRefreshReply", 0,
         [](const test::TestBackend& server, const test::TestBackend::User& person) {
             server.addFault({{"method", "POST"},
                              {"path", "/auth/v1/token"},
                              {"user_id", person.id},
                              {"drop", "partial"}});
         }},
    };
    for (const auto& c : cases) {
        const auto person = backend.createUser({.refreshReuseInterval = c.refreshReuseInterval});
        Device a(backend, person);
        // The backend fails for a while: what is tracked meanwhile stays here.
        for (const char* path :
             {"/rest/v1/workspaces", "/rest/v1/projects", "/rest/v1/time_entries"}) {
            backend.addFault(
                {{"path", path}, {"user_id", person.id}, {"status", 503}, {"times", 100}});
        }
        const auto first = a.addEntry(3, 30);
        const auto second = a.addEntry(1, 20);
        EXPECT_FALSE(a.sync()) << c.name;

        c.end(backend, person);
        for (int attempt = 0; attempt < 2 && a.auth->authStatus().isSignedIn(); ++attempt)
            EXPECT_ANY_THROW(a.client->auth().refreshSession()) << c.name;
        ASSERT_EQ(a.auth->authStatus(), AuthStatus::signedOut()) << c.name;
        EXPECT_TRUE(a.entry(first.id).has_value()) << c.name;
        EXPECT_TRUE(a.entry(second.id).has_value()) << c.name;

        // The backend is well again and the same account signs in anew on this machine.
        backend.clearFaults(person.id);
        a.signIn(backend.createSession(person.id, {}));
        ASSERT_TRUE(a.sync()) << c.name;
        Device elsewhere(backend, backend.createSession(person.id, {}));
        ASSERT_TRUE(elsewhere.sync()) << c.name;
        const auto remote = elsewhere.core.entries->allEntriesIncludingDeleted();
        EXPECT_EQ(remote.size(), 2u) << c.name;
        EXPECT_TRUE(elsewhere.entry(first.id).has_value()) << c.name;
        EXPECT_TRUE(elsewhere.entry(second.id).has_value()) << c.name;
    }
}

/// Whether any of the requests mentions the text, in any letter case.
bool mentions(const nlohmann::json& requests, std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const auto& request : requests) {
        std::string seen =
            request.at("query").get<std::string>() + " " + request.at("body").get<std::string>();
        std::transform(seen.begin(), seen.end(), seen.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (seen.find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(SyncBackendTest, AfterARestartAnotherAccountGetsNothingOfTheFirstWhichGetsItAllBack) {
    auto machine = std::make_shared<test::TrackingCore>(SystemClock().now());
    const auto other = backend.createUser();
    std::vector<Uuid> ofA;
    Project projectOfA;
    {
        Device a(backend, machine);
        a.signIn(user);
        ASSERT_TRUE(a.sync());
        // Offline from here on: nothing of this reaches the backend before the app ends.
        a.reachability->setOnline(false);
        ofA = {a.addEntry(3, 30).id, a.addEntry(2, 15).id};
        projectOfA = test::makeProject("Nur A", a.workspaceId);
        projectOfA.updatedAt = a.core.clock->now();
        a.core.storeProject(projectOfA);
        a.core.enableTracking->execute();
        a.core.tick->execute();
    }
    {
        // The next start finds no session of A; B signs in through the browser.
        Device b(backend, machine);
        ASSERT_EQ(b.auth->authStatus(), AuthStatus::signedOut());
        b.signIn(other);
        ASSERT_TRUE(b.sync()) << b.logger->errors.back();
        EXPECT_TRUE(b.core.entries->allEntriesIncludingDeleted().empty());
        EXPECT_FALSE(b.core.storedProject(projectOfA.id).has_value());
    }
    const auto sentAsB = backend.requests(other.id, "/rest/v1/");
    ASSERT_FALSE(sentAsB.empty());
    for (const auto& id : ofA)
        EXPECT_FALSE(mentions(sentAsB, id.uuidString()));
    EXPECT_FALSE(mentions(sentAsB, projectOfA.id.uuidString()));
    EXPECT_FALSE(mentions(sentAsB, user.personalWorkspaceId));
    Device bElsewhere(backend, backend.createSession(other.id, {}));
    ASSERT_TRUE(bElsewhere.sync());
    EXPECT_TRUE(bElsewhere.core.entries->allEntriesIncludingDeleted().empty());

    // A signs in on the machine again: A's time, the entry that ran among it, comes back and
    // reaches A's account.
    {
        Device again(backend, machine);
        again.signIn(backend.createSession(user.id, {}));
        ASSERT_TRUE(again.sync()) << again.logger->errors.back();
    }
    Device aElsewhere(backend, secondSession);
    ASSERT_TRUE(aElsewhere.sync());
    const auto remote = aElsewhere.core.entries->allEntriesIncludingDeleted();
    EXPECT_EQ(remote.size(), 3u) << "two closed entries and the one that was running";
    for (const auto& id : ofA)
        EXPECT_TRUE(aElsewhere.entry(id).has_value());
    for (const auto& entry : remote)
        EXPECT_FALSE(entry.isRunning());
    EXPECT_TRUE(aElsewhere.core.storedProject(projectOfA.id).has_value());
}

TEST_F(SyncBackendTest, TimeKeptAfterAnAccountDeletionIsNeverPushedUnderTheNextAccount) {
    Device a(backend, user);
    const auto synced = a.addEntry(3, 30);
    ASSERT_TRUE(a.sync());
    const auto unsynced = a.addEntry(1, 15);
    SupabaseAccountService(a.client, a.logger).deleteAccount();
    a.engine->accountDeletedFlushing();
    ASSERT_TRUE(a.entry(unsynced.id).has_value());

    const auto next = backend.createUser();
    a.signIn(next);
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    EXPECT_TRUE(a.core.entries->allEntriesIncludingDeleted().empty());
    const auto sentAsNext = backend.requests(next.id, "/rest/v1/");
    for (const auto& id : {synced.id, unsynced.id})
        EXPECT_FALSE(mentions(sentAsNext, id.uuidString()));
    EXPECT_FALSE(mentions(sentAsNext, user.personalWorkspaceId));
    Device nextElsewhere(backend, backend.createSession(next.id, {}));
    ASSERT_TRUE(nextElsewhere.sync());
    EXPECT_TRUE(nextElsewhere.core.entries->allEntriesIncludingDeleted().empty());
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

TEST_F(SyncBackendTest, AMembershipThatEndsLeavesEntriesSyncingAndTheColleaguesProjectAlone) {
    SharedWorkspace firm(backend, user);
    Device a(backend, user);
    ProjectRemoteDTO mine = firm.theirs;
    mine.id = Uuid::random();
    mine.userId = a.userId;
    mine.name = "Eigenes";
    SupabaseProjectStore(a.client, a.logger).upsert({mine});
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    ASSERT_TRUE(a.core.storedProject(firm.theirs.id).has_value());

    // The membership ends. The colleague's project is out of sight now; the user renames
    // their own project of the firm and keeps tracking in their personal workspace.
    backend.setMember(firm.id.uuidString(), {.userId = user.id, .active = false});
    Project renamed = *a.core.storedProject(mine.id);
    renamed.name = "Umbenannt";
    renamed.updatedAt = a.core.clock->now();
    a.core.storeProject(renamed);
    const auto tracked = a.addEntry(1, 20);
    const auto projectRequestsBefore = backend.requests(user.id, "/rest/v1/projects").size();

    const SyncStatus inactive = SyncStatus::failed(
        AppError(AppError::Case::workspaceMembershipInactive).errorDescription());
    EXPECT_FALSE(a.sync());
    EXPECT_EQ(a.engine->status(), inactive);
    EXPECT_TRUE(a.backendEntries().contains(tracked.id));
    const auto projectRequests = backend.requests(user.id, "/rest/v1/projects");
    for (std::size_t i = projectRequestsBefore; i < projectRequests.size(); ++i) {
        EXPECT_EQ(projectRequests[i]["body"].get<std::string>().find(firm.theirs.id.uuidString()),
                  std::string::npos)
            << "the colleague's project is never sent";
    }

    // Unchanged, the refused project is not sent again; what is tracked meanwhile still is.
    const auto more = a.addEntry(0.5, 10);
    const std::size_t writes = a.writesSent(backend, "/rest/v1/projects");
    EXPECT_FALSE(a.sync());
    EXPECT_EQ(a.engine->status(), inactive);
    EXPECT_EQ(a.writesSent(backend, "/rest/v1/projects"), writes);
    EXPECT_TRUE(a.backendEntries().contains(more.id));
    EXPECT_TRUE(a.core.storedProject(firm.theirs.id).has_value());
}

TEST_F(SyncBackendTest, AnEditThatReachesNoRowFailsForThatRowAloneAndIsNotSentAgain) {
    SharedWorkspace firm(backend, user);
    Device a(backend, user);
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    // An edit of the colleague's project: the backend lets only its owner change it, and the
    // update reaches no row.
    Project edited = *a.core.storedProject(firm.theirs.id);
    edited.name = "Von mir geändert";
    edited.updatedAt = a.core.clock->now();
    a.core.storeProject(edited);
    const auto tracked = a.addEntry(1, 15);

    const SyncStatus refused =
        SyncStatus::failed(AppError(AppError::Case::unauthorized).errorDescription());
    EXPECT_FALSE(a.sync());
    EXPECT_EQ(a.engine->status(), refused);
    EXPECT_TRUE(a.backendEntries().contains(tracked.id));
    const auto rows = SupabaseProjectStore(firm.colleague.client, firm.colleague.logger).fetchAll();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, firm.theirs.name);

    const std::size_t writes = a.writesSent(backend, "/rest/v1/projects");
    EXPECT_FALSE(a.sync());
    EXPECT_EQ(a.engine->status(), refused);
    EXPECT_EQ(a.writesSent(backend, "/rest/v1/projects"), writes);
}

TEST_F(SyncBackendTest, RecordsOfTheDefaultWorkspaceMoveIntoThePersonalOneInOneRun) {
    Device a(backend, user);
    // As a run before the personal workspace was known left them: here and on the backend,
    // in the default workspace, with the same last change on both sides.
    TimeEntry entry = a.addEntry(2, 30);
    a.core.entries->remove(entry.id, entry.day);
    entry.workspaceId = Workspace::systemWorkspaceId;
    a.core.entries->save(entry);
    Project project = test::makeProject("Alt");
    project.updatedAt = addSeconds(a.core.clock->now(), -60);
    a.core.storeProject(project);
    a.insertRows("time_entries",
                 nlohmann::json::array(
                     {TimeEntryRemoteDTO::fromEntry(entry, a.userId, defaultTimeZone()).toJson()}));
    a.insertRows("projects", nlohmann::json::array(
                                 {ProjectRemoteDTO::fromProject(project, a.userId).toJson()}));

    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    EXPECT_EQ(a.entry(entry.id)->workspaceId, a.workspaceId);
    EXPECT_EQ(a.core.storedProject(project.id)->workspaceId, a.workspaceId);
    EXPECT_EQ(a.backendEntries().at(entry.id).workspaceId, a.workspaceId);

    const int localWrites = a.core.storage->writesUnder("com.quorvel.timeEntries.") +
                            a.core.storage->writesUnder("com.quorvel.projects");
    const std::size_t writesSent = a.writesSent(backend, "/rest/v1/");
    ASSERT_TRUE(a.sync());
    EXPECT_EQ(a.core.storage->writesUnder("com.quorvel.timeEntries.") +
                  a.core.storage->writesUnder("com.quorvel.projects"),
              localWrites);
    EXPECT_EQ(a.writesSent(backend, "/rest/v1/"), writesSent);
    EXPECT_EQ(a.entry(entry.id)->workspaceId, a.workspaceId);
    EXPECT_EQ(a.core.storedProject(project.id)->workspaceId, a.workspaceId);
}

TEST_F(SyncBackendTest, PagesReadWhileAnotherDevicePurgesOrEditsMissNothing) {
    struct Case {
        const char* name;
        bool purge;  // the other device removes the three old tombstones at the head
        bool edit;   // the other device edits a row of the first page
    };
    for (const Case c : {Case{"purge", true, false}, Case{"edit", false, true}}) {
        SCOPED_TRACE(c.name);
        const auto person = backend.createUser();
        const auto otherDevice = backend.createSession(person.id, {});
        Device b(backend, otherDevice);
        // In the page order: three old tombstones, 997 live rows, then three rows this device
        // has older copies of (the head of the second page), then three more.
        const Date base = addSeconds(b.core.clock->now(), -60 * 86400.0);
        std::vector<TimeEntry> rows;
        auto add = [&](double stampOffset, bool tombstone, const char* note) {
            const Date start = addSeconds(base, static_cast<double>(rows.size()) * 3600.0);
            const Date stamp = addSeconds(base, stampOffset);
            rows.push_back(
                TimeEntry{.id = Uuid::random(),
                          .projectId = Project::workTimeProjectId,
                          .day = defaultTimeZone().startOfDay(start),
                          .startTime = start,
                          .endTime = addSeconds(start, 1800),
                          .source = TimeEntrySource::automatic,
                          .note = std::string(note),
                          .updatedAt = stamp,
                          .deletedAt = tombstone ? std::optional<Date>(stamp) : std::nullopt,
                          .workspaceId = b.workspaceId});
        };
        for (int i = 0; i < 3; ++i)
            add(i, true, "gelöscht");
        for (int i = 0; i < 997; ++i)
            add(10 + i, false, "alt");
        for (int i = 0; i < 3; ++i)
            add(2000 + i, false, "neu");
        for (int i = 0; i < 3; ++i)
            add(3000 + i, false, "zuletzt");
        nlohmann::json json = nlohmann::json::array();
        for (const auto& row : rows)
            json.push_back(
                TimeEntryRemoteDTO::fromEntry(row, b.userId, defaultTimeZone()).toJson());
        b.insertRows("time_entries", json);

        const TimeEntry editedThere = rows[500];
        auto between = [&] {
            SupabaseTimeEntryStore store(b.client, b.logger);
            if (c.purge)
                store.deleteRows({rows[0].id, rows[1].id, rows[2].id}, b.userId);
            if (c.edit) {
                TimeEntry edited = editedThere;
                edited.note = "geändert";
                edited.updatedAt = b.core.clock->now();
                store.upsert({TimeEntryRemoteDTO::fromEntry(edited, b.userId, defaultTimeZone())});
            }
        };
        Device a(backend, person,
                 std::make_shared<BetweenPagesTransport>("/rest/v1/time_entries", between));
        for (int i = 1000; i < 1003; ++i) {
            TimeEntry older = rows[static_cast<std::size_t>(i)];
            older.note = "veraltet";
            older.updatedAt = addSeconds(base, 1000);
            a.core.entries->save(older);
        }

        ASSERT_TRUE(a.sync()) << a.logger->errors.back();

        const auto backendRows = b.backendEntries();
        for (int i = 1000; i < 1003; ++i) {
            const Uuid& id = rows[static_cast<std::size_t>(i)].id;
            EXPECT_EQ(backendRows.at(id).note, std::optional<std::string>("neu"))
                << "the newer backend row stays";
        }
        std::map<Uuid, TimeEntry> here;
        for (auto& entry : a.core.entries->allEntriesIncludingDeleted())
            here.emplace(entry.id, entry);
        std::size_t live = 0;
        for (const auto& [id, row] : backendRows) {
            if (row.deletedAt)
                continue;
            ++live;
            ASSERT_TRUE(here.contains(id));
            EXPECT_EQ(here.at(id).note, row.note);
        }
        EXPECT_EQ(live, 1003u);
        if (c.edit) {
            EXPECT_EQ(a.entry(editedThere.id)->note, std::optional<std::string>("geändert"));
        }
    }
}

TEST_F(SyncBackendTest, AReplyBeyondTheLimitsFailsTheRunCleanlyAndTheNextRunSyncs) {
    Device a(backend, user);
    const auto entry = a.addEntry(1, 30);
    struct Case {
        const char* name;
        std::string body;
        int repeat;
    };
    // 10 MB of "[" once took the tracker 560-710 MiB; 100 MB got it killed.
    const Case cases[] = {
        {"larger than any page", std::string(1024, '['), 17 * 1024},
        {"nested deeper than any row", std::string(100, '[') + std::string(100, ']'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.addFault({{"method", "GET"},
                          {"path", "/rest/v1/workspaces"},
                          {"user_id", user.id},
                          {"status", 200},
                          {"body", c.body},
                          {"body_repeat", c.repeat}});
        a.logger->errors.clear();
        EXPECT_FALSE(a.sync());
        EXPECT_EQ(a.engine->status().kind(), SyncStatus::Kind::failed);
        ASSERT_FALSE(a.logger->errors.empty());
        EXPECT_NE(a.logger->errors.front().find("OversizedReplyError"), std::string::npos);
        backend.clearFaults(user.id);
    }
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    Device b(backend, secondSession);
    ASSERT_TRUE(b.sync());
    EXPECT_TRUE(b.entry(entry.id).has_value());
}

// Two devices of one user track at once, and each pulls the other's running entry. Quitting
// or signing out on one ends only its own: the other's entry runs on, and that device's later
// pushes keep it one entry.
TEST_F(SyncBackendTest, ADeviceThatQuitsOrSignsOutEndsOnlyItsOwnRunningEntry) {
    for (const bool signOut : {false, true}) {
        SCOPED_TRACE(signOut ? "sign-out" : "quit");
        const auto person = backend.createUser();
        Device a(backend, person);
        Device b(backend, backend.createSession(person.id, {}));
        b.core.clock->set(a.core.clock->now());
        clearOfMidnight({&a, &b});
        for (Device* device : {&a, &b}) {
            device->core.enableTracking->execute();
            device->core.tick->execute();
        }
        const Uuid fromA = *a.core.states->load().activeEntryId;
        const Uuid fromB = *b.core.states->load().activeEntryId;
        ASSERT_TRUE(a.sync());
        ASSERT_TRUE(b.sync());
        ASSERT_TRUE(a.sync());
        ASSERT_TRUE(a.entry(fromB).has_value());

        a.track(10);
        if (signOut) {
            EXPECT_EQ(a.engine->signOutFlushing(), std::optional<bool>(false));
        } else {
            a.quit();
        }

        for (const auto& row : rowsOnTheBackend(person.id)) {
            EXPECT_EQ(row.endTime.has_value(), row.id == fromA);
        }
        if (signOut)
            continue;  // the global sign-out ended B's session as well
        EXPECT_FALSE(a.entry(fromB)->endTime.has_value());

        // B runs on: a keep-alive a minute later reaches the backend as the same running entry.
        b.track(70);
        ASSERT_TRUE(b.sync());
        EXPECT_EQ(b.core.states->load().activeEntryId, fromB);
        const auto kept = *b.entry(fromB);
        ASSERT_GT(kept.updatedAt, kept.startTime) << "kept alive";
        for (const auto& row : rowsOnTheBackend(person.id)) {
            if (row.id == fromB) {
                EXPECT_FALSE(row.endTime.has_value());
                EXPECT_NEAR(secondsBetween(row.updatedAt, kept.updatedAt), 0, 0.001);
            }
        }
    }
}

/// Tracking starts and runs past two keep-alives, which a sync takes to the backend; the
/// running entry.
Uuid trackAndSync(Device& a) {
    clearOfMidnight({&a});
    a.core.enableTracking->execute();
    a.core.tick->execute();
    const Uuid running = *a.core.states->load().activeEntryId;
    a.track(130);
    EXPECT_TRUE(a.sync());
    return running;
}

void failTheRestOfTheBackend(const test::TestBackend& backend, const std::string& userId) {
    for (const char* path : {"/rest/v1/workspaces", "/rest/v1/projects", "/rest/v1/time_entries"})
        backend.addFault({{"path", path}, {"user_id", userId}, {"status", 503}, {"times", 100}});
}

// A session that ends by itself while tracking takes nothing with it: the running entry runs
// on here and reaches the backend when the same account signs in again. After the quit no two
// entries of this device overlap, here or on the backend, and each reached the backend once.
TEST_F(SyncBackendTest, AnEntryRunningWhenTheSessionEndsRunsOnAndReachesTheBackendOnce) {
    Device a(backend, user);
    const Uuid running = trackAndSync(a);

    Device(backend, secondSession).auth->signOut();  // global: this device's session ends too
    EXPECT_ANY_THROW(a.client->auth().refreshSession());
    ASSERT_EQ(a.auth->authStatus(), AuthStatus::signedOut());
    a.track(180);
    EXPECT_EQ(a.core.states->load().activeEntryId, running) << "tracking goes on in it";
    a.core.clock->advance(120);  // a break: the next entry opens while signed out
    a.track(20);
    ASSERT_NE(a.core.states->load().activeEntryId, running);

    const auto fresh = backend.createSession(user.id, {});
    a.auth->completeSignIn(fresh.accessToken, fresh.refreshToken);
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    quitAndExpectEachEntryOnceWithoutOverlap(a, 2);
}

// A sign-out while the backend fails closes the running entry here, but its end never reaches
// the backend and the sign-out's wipe takes the closed copy. Tracking goes on in a new entry.
// At the next sign-in the row comes back running: it is still known as this device's and ends
// at its last keep-alive, so at most one entry of this device runs and none overlap.
TEST_F(SyncBackendTest, AnEntryClosedByASignOutThatCouldNotPushItEndsWhenItComesBack) {
    Device a(backend, user);
    const Uuid left = trackAndSync(a);
    const Date lastKeepAlive = a.entry(left)->updatedAt;
    a.track(20);

    failTheRestOfTheBackend(backend, user.id);
    EXPECT_EQ(a.engine->signOutFlushing(), std::optional<bool>(true)) << "the last push failed";
    backend.clearFaults(user.id);
    ASSERT_FALSE(a.entry(left).has_value()) << "wiped";
    const auto stillRunning = rowsOnTheBackend(user.id);
    ASSERT_EQ(stillRunning.size(), 1u);
    ASSERT_FALSE(stillRunning.front().endTime.has_value()) << "the backend kept it running";

    a.track(60);  // tracking goes on while signed out
    const Uuid next = *a.core.states->load().activeEntryId;
    ASSERT_NE(next, left);

    a.signIn(backend.createSession(user.id, {}));
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    ASSERT_TRUE(a.entry(left).has_value());
    EXPECT_EQ(a.entry(left)->endTime, lastKeepAlive);
    const auto runningHere = a.core.entries->runningEntries().entries;
    ASSERT_EQ(runningHere.size(), 1u);
    EXPECT_EQ(runningHere.front().id, next);
    for (const auto& row : rowsOnTheBackend(user.id))
        EXPECT_EQ(!row.endTime.has_value(), row.id == next);

    quitAndExpectEachEntryOnceWithoutOverlap(a, 2);
}

// The same flow for an account deletion: what it closed stays on this machine and is never
// pushed, also when another account signs in later and the record still knows the entry.
TEST_F(SyncBackendTest, AnEntryClosedByAnAccountDeletionIsNeverPushedAfterwards) {
    Device a(backend, user);
    const Uuid left = trackAndSync(a);
    a.track(20);

    failTheRestOfTheBackend(backend, user.id);
    SupabaseAccountService(a.client, a.logger).deleteAccount();
    a.engine->accountDeletedFlushing();
    backend.clearFaults(user.id);
    ASSERT_TRUE(a.entry(left).has_value()) << "kept here";
    EXPECT_FALSE(a.entry(left)->isRunning());
    a.track(60);
    ASSERT_NE(a.core.states->load().activeEntryId, left);

    const auto other = backend.createUser();
    a.signIn(other);
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    a.track(30);
    a.quit();
    EXPECT_FALSE(mentions(backend.requests(other.id, "/rest/v1/"), left.uuidString()));
    for (const auto& row : rowsOnTheBackend(other.id)) {
        EXPECT_NE(row.id, left);
        EXPECT_TRUE(row.endTime.has_value());
    }
}

/// How many of this user's reads of time entries so far asked only for rows changed since a
/// moment, and how many read them all.
struct EntryReads {
    std::size_t sinceAMoment = 0;
    std::size_t whole = 0;
};
EntryReads entryReads(const test::TestBackend& backend, const std::string& userId) {
    EntryReads reads;
    for (const auto& request : backend.requests(userId, "/rest/v1/time_entries")) {
        if (request["method"] != "GET")
            continue;
        const std::string query = request["query"].get<std::string>();
        if (query.find("updated_at=gte.") != std::string::npos) {
            ++reads.sinceAMoment;
        } else if (query.find("id=in.") == std::string::npos) {
            ++reads.whole;
        }
    }
    return reads;
}

// Runs after the first read what changed since the run before; what either side changed in
// between still meets the other, whatever its stamp, and a failed run or a restart loses
// nothing.
TEST_F(SyncBackendTest, RunsThatReadWhatChangedMissNothingOnEitherSide) {
    Device a(backend, user);
    Device b(backend, secondSession);
    const auto first = a.addEntry(5, 30);
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    ASSERT_TRUE(b.sync()) << b.logger->errors.back();
    ASSERT_TRUE(b.entry(first.id).has_value());
    const EntryReads afterFirstRuns = entryReads(backend, user.id);
    EXPECT_EQ(afterFirstRuns.sinceAMoment, 0u) << "a session's first run reads everything";

    // A's edit goes out with A's next run; B's next run takes it in, and B's new entry too.
    auto edited = *a.entry(first.id);
    a.core.clock->advance(5);
    edited.note = "auf A geändert";
    edited.updatedAt = a.core.clock->now();
    a.core.entries->save(edited);
    ASSERT_TRUE(a.sync());
    const auto fromB = b.addEntry(4, 15);
    ASSERT_TRUE(b.sync());
    ASSERT_TRUE(a.sync());
    EXPECT_TRUE(a.entry(fromB.id).has_value());
    ASSERT_TRUE(b.sync());
    EXPECT_EQ(b.entry(first.id)->note, std::optional<std::string>("auf A geändert"));
    const EntryReads delta = entryReads(backend, user.id);
    EXPECT_EQ(delta.whole, afterFirstRuns.whole) << "no run read everything again";
    EXPECT_GE(delta.sinceAMoment, 4u);
    EXPECT_EQ(a.backendEntries().at(first.id).note, std::optional<std::string>("auf A geändert"));

    // Stored here with a last change long before the last run (an import, a clock far
    // behind): never on the backend, so it goes out all the same.
    TimeEntry old = a.addEntry(30, 20);
    old.updatedAt = addSeconds(a.core.clock->now(), -3 * 86400.0);
    a.core.entries->save(old);
    ASSERT_TRUE(a.sync());
    EXPECT_TRUE(a.backendEntries().contains(old.id));

    // A run that fails while pushing: its change goes out with the next one.
    const auto duringFailure = a.addEntry(3, 10);
    backend.addFault({{"method", "POST"},
                      {"path", "/rest/v1/time_entries"},
                      {"user_id", user.id},
                      {"status", 503},
                      {"times", 4}});
    EXPECT_FALSE(a.sync());
    backend.clearFaults(user.id);
    EXPECT_FALSE(a.backendEntries().contains(duringFailure.id));
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    EXPECT_TRUE(a.backendEntries().contains(duringFailure.id));

    // Changed here and not synced, then the app restarts on the same store: the new
    // process's first run reads everything and pushes the change.
    auto beforeRestart = *a.entry(fromB.id);
    a.core.clock->advance(5);
    beforeRestart.note = "vor dem Neustart";
    beforeRestart.updatedAt = a.core.clock->now();
    a.core.entries->save(beforeRestart);
    const auto wholeBeforeRestart = entryReads(backend, user.id).whole;
    {
        Device restarted(backend, a.machine);
        restarted.signIn(backend.createSession(user.id, {}));
        ASSERT_TRUE(restarted.sync()) << restarted.logger->errors.back();
        EXPECT_GT(entryReads(backend, user.id).whole, wholeBeforeRestart);
    }
    ASSERT_TRUE(b.sync());
    EXPECT_EQ(b.entry(fromB.id)->note, std::optional<std::string>("vor dem Neustart"));
    EXPECT_TRUE(b.entry(duringFailure.id).has_value());

    // The row stamped long before B's last run: B's read of everything, at most a day later,
    // brings it.
    b.core.clock->advance(86'401.0);
    ASSERT_TRUE(b.sync()) << b.logger->errors.back();
    EXPECT_TRUE(b.entry(old.id).has_value());
    EXPECT_EQ(b.core.entries->allEntriesIncludingDeleted().size(), 4u);
}

// The clock set two hours ahead, then one back, then a pause of 65 s: no entry ends before it
// starts, here or on the backend.
TEST_F(SyncBackendTest, TheClockSetBackNeverYieldsAnEntryThatEndsBeforeItStarts) {
    Device a(backend, user);
    a.core.enableTracking->execute();
    a.core.tick->execute();
    a.track(10);
    a.core.clock->advance(2 * 3600);
    a.track(10);
    a.core.clock->advance(-3600);
    a.track(10);
    a.core.clock->advance(65);
    a.track(4);
    ASSERT_TRUE(a.sync()) << a.logger->errors.back();
    a.quit();

    const auto here = a.core.entries->allEntries();
    const auto there = rowsOnTheBackend(user.id);
    EXPECT_EQ(here.size(), there.size());
    for (const auto& row : there) {
        ASSERT_TRUE(row.endTime.has_value());
        EXPECT_GE(secondsBetween(row.startTime, *row.endTime), 0);
    }
    for (const auto& entry : here) {
        EXPECT_GE(secondsBetween(entry.startTime, *entry.endTime), 0);
    }
}

}  // namespace
}  // namespace quorvel
