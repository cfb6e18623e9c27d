/*
 * Wires a real sync engine to in-memory records and fake remote services so that a test decides
 * when each step runs. Local data comes from the tracking core and remote data from the shared
 * backend tables, which the three fake stores read and write in common. A test prepares both
 * sides, signs a user in, runs a pass or drives the main loop and the worker, then inspects the
 * records, the recorded calls and the statuses.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/SyncEngine.h"
#include "core/storage/CloudDataOwnerRepository.h"
#include "core/storage/SyncStateRepository.h"
#include "core/usecases/CloseRunningEntriesUseCase.h"
#include "support/Dates.h"
#include "support/FakeAuthService.h"
#include "support/FakeNetworkReachability.h"
#include "support/FakeRemoteStores.h"
#include "support/Fakes.h"
#include "support/ManualExecutor.h"
#include "support/TrackingCore.h"
#include "support/VirtualScheduler.h"

namespace quorvel::test {

// The signed-in user and the personal workspace the backend lists for them.
inline const Uuid kUserA = Uuid::fromLiteral("AAAAAAAA-0000-0000-0000-000000000001");
// The default workspace of the entries made below, and the only one the harness lists in the
// backend tables at the start.
inline const Uuid kPersonal = Uuid::fromLiteral("11111111-0000-0000-0000-000000000001");

/// An entry with every field named; its day is the start's day in Berlin.
inline TimeEntry makeEntry(Date start, std::optional<Date> end, Date updatedAt,
                           Uuid workspace = kPersonal, std::optional<Date> deletedAt = std::nullopt,
                           Uuid projectId = Project::workTimeProjectId) {
    // Each call draws a new random id, so two calls with equal arguments give two different
    // entries. The day follows the start alone: an entry from 23:00 on 10 March to 01:00 on 11
    // March belongs to 10 March.
    return TimeEntry{.id = Uuid::random(),
                     .projectId = projectId,
                     .day = defaultTimeZone().startOfDay(start),
                     .startTime = start,
                     .endTime = end,
                     .source = TimeEntrySource::automatic,
                     .note = std::nullopt,
                     .updatedAt = updatedAt,
                     .deletedAt = deletedAt,
                     .workspaceId = workspace};
}

/// The engine over the tracking core's in-memory store, a fake backend, fake sign-in and
/// reachability, the main loop in virtual time and a hand-driven worker.
struct SyncHarness {
    // With cloudConfigured false the three remote stores stay null and the engine is created with
    // null stores. An engineClock replaces the clock in the engine's local records only; the
    // tracking core and the use case that closes running entries keep the core's clock, so a test
    // can let the two differ.
    explicit SyncHarness(bool cloudConfigured = true, Date start = at("2026-03-10 10:00:00"),
                         std::shared_ptr<ClockProviding> engineClock = nullptr)
        : core(start) {
        if (cloudConfigured) {
            workspaceStore = std::make_shared<test::FakeRemoteWorkspaceStore>(tables);
            projectStore = std::make_shared<test::FakeRemoteProjectStore>(tables);
            entryStore = std::make_shared<test::FakeRemoteTimeEntryStore>(tables);
        }
        tables->workspaces = {WorkspaceRemoteDTO{.id = kPersonal,
                                                 .name = "Ich",
                                                 .workspaceType = "PERSONAL",
                                                 .timezone = "Europe/Berlin"}};
        // The repositories and the lock all come from the same core, so what a test saves through
        // the core is what the engine sees.
        SyncLocalRecords local{.timeEntryRepository = core.entries,
                               .projectRepository = core.projects,
                               .workspaceRepository = core.workspaces,
                               .trackingStateRepository = core.states,
                               .syncStateRepository = syncStates,
                               .recordLock = core.storage,
                               .clock = engineClock ? engineClock : core.clock,
                               .endLeftRunningEntry = core.endLeftRunningEntry};
        engine = SyncEngine::create(SyncEngine::Dependencies{
            .local = local,
            .cloudDataOwner = std::make_shared<CloudDataOwnerRepository>(core.storage),
            .remoteTimeEntryStore = entryStore,
            .remoteProjectStore = projectStore,
            .remoteWorkspaceStore = workspaceStore,
            .authService = auth,
            .networkReachability = reachability,
            .logger = logger,
            .closeRunningEntries = std::make_shared<CloseRunningEntriesUseCase>(
                core.entries, core.states, core.devices, core.workspaces, core.clock, logger,
                core.storage),
            .mainScheduler = mainLoop,
            .executor = worker});
        // The callback captures this, which ties the subscription to the harness's lifetime.
        // Statuses are appended under the mutex that lastStatus also takes.
        statusSubscription = engine->subscribeStatus([this](const SyncStatus& s) {
            std::lock_guard lock(statusMutex);
            statuses.push_back(s);
        });
    }

    // Only publishes the new sign-in state; the pass itself is started by run or by whatever the
    // engine schedules in response.
    void signIn(const Uuid& user) { auth->publish(AuthStatus::signedIn(user, "a@example.org")); }
    // Runs one pass directly on the calling thread and holds the backend tables' mutex until it
    // returns. The result is the engine's own.
    bool run() {
        std::lock_guard lock(tables->mutex);
        return engine->performSync();
    }
    // Counts the recorded workspace fetches, which lets a test tell how often the backend was
    // asked for its workspaces.
    int fetchCount() {
        return static_cast<int>(std::count(tables->calls.begin(), tables->calls.end(),
                                           std::string("workspaces.fetch")));
    }
    // Needs at least one recorded status, since back() on an empty vector is undefined.
    SyncStatus lastStatus() {
        std::lock_guard lock(statusMutex);
        return statuses.back();
    }
    // Saves the entry to the local store and returns the same value, so a test can compare against
    // it later. It is made without a deletion time.
    TimeEntry localEntry(const Uuid& projectId, Date start, std::optional<Date> end, Date updatedAt,
                         Uuid workspace = kPersonal) {
        TimeEntry entry = makeEntry(start, end, updatedAt, workspace, std::nullopt, projectId);
        core.entries->save(entry);
        return entry;
    }
    // Only converts the entry into the form the backend holds; the test has to put the row into
    // the tables itself.
    TimeEntryRemoteDTO rowOf(const TimeEntry& entry, const Uuid& user = kUserA) {
        return TimeEntryRemoteDTO::fromEntry(entry, user, defaultTimeZone());
    }
    // Includes entries marked as deleted, so a test can check that a deletion was kept as a
    // record.
    std::vector<TimeEntry> allLocal() { return core.entries->allEntriesIncludingDeleted(); }

    // Declared first because the initializer of syncStates below uses its storage; members are
    // initialized in declaration order.
    test::TrackingCore core;
    std::shared_ptr<SyncStateRepository> syncStates =
        std::make_shared<SyncStateRepository>(core.storage);
    std::shared_ptr<test::FakeBackendTables> tables = std::make_shared<test::FakeBackendTables>();
    std::shared_ptr<test::FakeRemoteWorkspaceStore> workspaceStore;
    std::shared_ptr<test::FakeRemoteProjectStore> projectStore;
    std::shared_ptr<test::FakeRemoteTimeEntryStore> entryStore;
    std::shared_ptr<test::FakeAuthService> auth = std::make_shared<test::FakeAuthService>();
    std::shared_ptr<test::FakeNetworkReachability> reachability =
        std::make_shared<test::FakeNetworkReachability>(true);
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<test::VirtualScheduler> mainLoop = std::make_shared<test::VirtualScheduler>();
    std::shared_ptr<test::ManualExecutor> worker = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<SyncEngine> engine;
    std::mutex statusMutex;
    std::vector<SyncStatus> statuses;
    // Declared last, so it is destroyed first, while the engine, the mutex and the status list its
    // callback uses still exist.
    Subscription statusSubscription;
};

}  // namespace quorvel::test
