/*
 * Runs the tracking service against in-memory storage, a virtual scheduler and a fake sleep
 * monitor, so hours of tracking pass without waiting. Ticks come from the heartbeat timer, from
 * sleep and wake events and from user actions; a successful tick publishes a snapshot and asks for
 * a sync when today's entries changed. Failures go to the logger and to a separate failure
 * subscription. The fixture records what is published, and the tests compare it with the stored
 * state, the log lines and the number of sync requests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messages/DomainValidationError.h"
#include "core/messages/UserMessage.h"
#include "core/services/WorkTrackingService.h"
#include "support/Dates.h"
#include "support/FakeSleepMonitor.h"
#include "support/TrackingCore.h"
#include "support/VirtualScheduler.h"

namespace quorvel {
namespace {

using test::at;

const std::string kStateKey{kTrackingStateKey};
// Valid JSON whose flag is a number instead of a boolean, so loading the state fails with
// decodingFailed.
const std::string kDamagedState = "{\"isEnabled\":1}";

// Wires one service to fakes the tests can inspect. The core and the scheduler share one clock, so
// advancing the scheduler also moves the time the use cases see. The core must be declared before
// the scheduler, whose initializer reads the core's clock.
class WorkTrackingServiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<WorkTrackingService> makeService() {
        return WorkTrackingService::create({monitor, logger, core.tick, core.enableTracking,
                                            core.enableAutoLaunch, core.switchProject,
                                            core.resumeFromPause, core.createProject, sync,
                                            scheduler, core.clock});
    }
    /// Starts the service and records what it publishes after the current value.
    void start() {
        service = makeService();
        subscription = service->subscribeSnapshots(
            [this](const TrackingSnapshot& snapshot) { published.push_back(snapshot); });
        // Subscribing delivers the current snapshot at once; dropping it lets the tests count from
        // zero the snapshots their own steps cause.
        published.clear();
    }
    Date now() { return core.clock->now(); }

    test::TrackingCore core{at("2024-05-06 09:00:00")};
    std::shared_ptr<test::VirtualScheduler> scheduler =
        std::make_shared<test::VirtualScheduler>(core.clock->now(), core.clock);
    std::shared_ptr<test::FakeSleepMonitor> monitor = std::make_shared<test::FakeSleepMonitor>();
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<test::CountingSyncRequester> sync =
        std::make_shared<test::CountingSyncRequester>();
    std::shared_ptr<WorkTrackingService> service;
    Subscription subscription;
    std::vector<TrackingSnapshot> published;
};

// Returns the text of a thrown std::exception so that a test can compare it. A run that throws
// nothing yields a distinct text, which makes the comparison fail readably.
template <class F>
std::string thrownDescription(F&& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "nothing thrown";
}

TEST_F(WorkTrackingServiceTest, SeedsWithOneQuietTickAndStartsMonitoring) {
    // Runs the use case directly, before a service exists, so tracking is on but no entry is open
    // yet when the seed tick comes.
    core.enableTracking->execute();

    start();

    const TrackingSnapshot seeded = service->currentSnapshot();
    ASSERT_EQ(seeded.workDay.entries.size(), 1u);  // the seed tick opened the entry
    EXPECT_EQ(seeded.state.activeEntryId, seeded.workDay.entries[0].id);
    EXPECT_EQ(seeded.workDay.date, at("2024-05-06 00:00:00"));
    EXPECT_TRUE(logger->errors.empty());
    EXPECT_EQ(sync->count, 0);
    EXPECT_EQ(monitor->startCalls, 1);
    EXPECT_TRUE(monitor->monitoring);
    EXPECT_EQ(scheduler->activeTimerCount(), 1u);
}

TEST_F(WorkTrackingServiceTest, FailedSeedStartsWithTheFallbackSnapshotQuietly) {
    core.storage->putData(kStateKey, kDamagedState);

    start();

    // The fallback day carries the current time as its date rather than the start of the day, and
    // has no entries.
    EXPECT_EQ(service->currentSnapshot(),
              (TrackingSnapshot{WorkDay{now(), {}}, TrackingState::initial()}));
    EXPECT_TRUE(logger->errors.empty());
    // The unreadable state must stay as it was; writing the initial state over it would destroy
    // the user's data.
    EXPECT_EQ(core.storage->rawData(kStateKey), kDamagedState);
}

TEST_F(WorkTrackingServiceTest, HeartbeatTicksEveryTwoSeconds) {
    const Date begin = now();
    start();

    // Stops just short of the first heartbeat. The next 0.1 seconds reach it at 2, and 4 more
    // bring those at 4 and 6, three in all.
    scheduler->advance(1.9);
    EXPECT_TRUE(published.empty());
    scheduler->advance(0.1);
    scheduler->advance(4);

    ASSERT_EQ(published.size(), 3u);
    for (std::size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ(published[i].state.lastTickDate, addSeconds(begin, 2.0 * double(i + 1)));
    }
    // Tracking is off: today's entries never change, so no sync is asked for.
    EXPECT_EQ(sync->count, 0);
}

TEST_F(WorkTrackingServiceTest, SleepAndWakeEachTickSoTheSleepIsNotTracked) {
    start();
    service->enableTracking();
    const Uuid first = *service->currentSnapshot().state.activeEntryId;
    // One second is less than the heartbeat interval, so the snapshots that follow come from the
    // sleep and wake events alone.
    scheduler->advance(1);
    published.clear();

    monitor->willSleep();
    const Date asleep = now();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].state.lastTickDate, asleep);

    // Moves the clock without going through the scheduler, so an hour passes and no heartbeat
    // runs.
    core.clock->advance(3600);  // the machine sleeps; no timer fires meanwhile
    monitor->didWake();

    ASSERT_EQ(published.size(), 2u);
    const auto& entries = published[1].workDay.entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, first);
    // The old entry ends at the moment of sleep and a new one starts at waking, which leaves the
    // hour between them in neither.
    EXPECT_EQ(entries[0].endTime, asleep);
    EXPECT_EQ(entries[1].startTime, now());
    EXPECT_TRUE(entries[1].isRunning());
}

TEST_F(WorkTrackingServiceTest, SyncIsRequestedOnlyWhenTodaysEntriesChange) {
    start();
    service->enableTracking();
    EXPECT_EQ(sync->count, 2);  // the tick opened an entry, and the action asks once more

    scheduler->advance(58);
    // One snapshot comes from enabling and 29 from the heartbeats at 2, 4 and so on up to 58.
    EXPECT_EQ(published.size(), 1u + 29u);  // each tick publishes, changed or not
    EXPECT_EQ(sync->count, 2);

    // The once-a-minute keep-alive refreshes the running entry's last change.
    scheduler->advance(2);
    // The keep-alive falls on the heartbeat at 60 seconds and again at 120, and each adds one
    // request.
    EXPECT_EQ(sync->count, 3);
    scheduler->advance(60);
    EXPECT_EQ(sync->count, 4);
}

TEST_F(WorkTrackingServiceTest, FailingTickIsLoggedOnceWhileItLastsAndKeepsTheLastSnapshot) {
    start();
    std::vector<std::string> failures;
    const Subscription failureSubscription =
        service->subscribeTickFailure([&](const std::exception_ptr& failure) {
            // A null pointer stands for no failure. Subscribing delivers the current value at
            // once, which is why the expected list begins with "none".
            failures.push_back(failure ? errorDescription(failure) : "none");
        });
    const TrackingSnapshot before = service->currentSnapshot();
    core.storage->putData(kStateKey, kDamagedState);

    scheduler->advance(4);

    // Two failing ticks of the same cause: one line, not one every two seconds.
    EXPECT_EQ(logger->errors,
              (std::vector<std::string>{"WorkTrackingService Tick-Fehler: decodingFailed"}));
    EXPECT_EQ(failures, (std::vector<std::string>{"none", "decodingFailed"}));
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(sync->count, 0);
    // A failed tick leaves the last good snapshot in place, so subscribers keep showing the day as
    // it was last known.
    EXPECT_EQ(service->currentSnapshot(), before);
    EXPECT_EQ(core.storage->rawData(kStateKey), kDamagedState);

    // Another cause is logged anew.
    core.storage->putData(kStateKey, R"({"isEnabled":false})");
    // The state can be read again but not saved, so the tick now gets past loading and fails with
    // a different cause.
    core.storage->failingSaveKeys.insert(kStateKey);
    scheduler->advance(2);
    ASSERT_EQ(logger->errors.size(), 2u);
    EXPECT_EQ(logger->errors.back(), "WorkTrackingService Tick-Fehler: encodingFailed");

    // The timer goes on, and the next tick after a repair publishes again and says so.
    core.storage->failingSaveKeys.clear();
    // With saving allowed again and no stored state left to read, the next tick can succeed.
    core.storage->remove(kStateKey);
    scheduler->advance(2);
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(logger->infos,
              (std::vector<std::string>{"WorkTrackingService: Tick wieder erfolgreich"}));
    EXPECT_EQ(failures,
              (std::vector<std::string>{"none", "decodingFailed", "encodingFailed", "none"}));
    // A second good tick must add no log line: the recovery is reported when the failure ends, not
    // on each success after it.
    scheduler->advance(2);
    EXPECT_EQ(logger->infos.size(), 1u);
    EXPECT_EQ(logger->errors.size(), 2u);
}

TEST_F(WorkTrackingServiceTest, FailingActionIsLoggedAndRethrownWithoutTickOrSync) {
    Project archived = test::makeProject("Alt", Workspace::systemWorkspaceId, true);
    core.storeProject(archived);
    start();

    // The error reaches the caller as well as the log, so the user interface can show it.
    EXPECT_EQ(thrownDescription([&] { service->switchProject(archived.id); }), "projectArchived");
    // The leading # makes the colour invalid; other tests here pass the same digits without it and
    // succeed.
    EXPECT_THROW(service->createProject("Neu", "#123456", "", ""), DomainValidationError);

    EXPECT_EQ(logger->errors,
              (std::vector<std::string>{"WorkTrackingService Fehler: projectArchived",
                                        "WorkTrackingService Fehler: invalidColorHex"}));
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(sync->count, 0);
}

TEST_F(WorkTrackingServiceTest, EnableTrackingOpensAnEntryAndSwitchesLaunchAtLoginOn) {
    start();
    service->enableTracking();

    ASSERT_EQ(published.size(), 1u);
    const TrackingSnapshot& snapshot = published[0];
    EXPECT_TRUE(snapshot.state.isEnabled);
    ASSERT_EQ(snapshot.workDay.entries.size(), 1u);
    EXPECT_EQ(snapshot.workDay.entries[0].projectId, Project::workTimeProjectId);
    EXPECT_EQ(snapshot.state.activeEntryId, snapshot.workDay.entries[0].id);
    EXPECT_TRUE(core.settings->loadSettings().launchAtLogin);
    // The login item is asked exactly once, with true; a repeated request would make the list
    // longer.
    EXPECT_EQ(core.loginItem->requests, std::vector<bool>{true});
}

TEST_F(WorkTrackingServiceTest, PauseAndResumeRunTheirUseCaseTickAndAskForSync) {
    const Project a = test::makeProject("A");
    core.storeProject(a);
    start();
    service->enableTracking();
    service->switchProject(a.id);
    const int before = sync->count;

    service->switchProject(Project::pauseProjectId);
    EXPECT_EQ(published.back().state.activeProjectId, Project::pauseProjectId);
    EXPECT_EQ(published.back().workDay.activeEntry()->projectId, Project::pauseProjectId);

    service->resumeFromPause();
    EXPECT_EQ(published.back().state.activeProjectId, a.id);
    EXPECT_EQ(published.back().workDay.activeEntry()->projectId, a.id);
    // Two actions with two requests each: the tick asks because the entries changed, and the
    // action asks once more.
    EXPECT_EQ(sync->count, before + 4);

    // Selecting the running project changes nothing, but the action still asks for a sync.
    const std::size_t publishedBefore = published.size();
    service->switchProject(a.id);
    // The tick still publishes although nothing changed. It asks for no sync itself, so the count
    // grows by the action's own request alone.
    EXPECT_EQ(published.size(), publishedBefore + 1);
    EXPECT_EQ(sync->count, before + 5);
}

TEST_F(WorkTrackingServiceTest, CreateProjectMakesTheNewProjectActive) {
    start();
    service->enableTracking();

    // The spaces around the name are there to be trimmed; the stored project is called "Neu".
    service->createProject(" Neu ", "123456", "", "");

    const Uuid active = published.back().state.activeProjectId;
    const auto stored = core.storedProject(active);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Neu");
    EXPECT_EQ(published.back().workDay.activeEntry()->projectId, active);
}

TEST_F(WorkTrackingServiceTest, ProjectCreatedBeforeAFailedSwitchStaysStored) {
    start();
    // Makes the switch fail after the project has been created, since switching also writes the
    // list of recent projects.
    core.failRecentListWrites();
    const std::size_t projectsBefore = core.projects->fetchAll().size();

    EXPECT_THROW(service->createProject("Neu", "123456", "", ""), StorageError);

    // Creating and switching are not one transaction: the new project stays although the call
    // throws, and a caller that tries again would create another.
    EXPECT_EQ(core.projects->fetchAll().size(), projectsBefore + 1);
    EXPECT_EQ(logger->errors,
              (std::vector<std::string>{"WorkTrackingService Fehler: encodingFailed"}));
    EXPECT_TRUE(published.empty());
}

TEST_F(WorkTrackingServiceTest, NothingTicksAfterStopForTermination) {
    start();
    service->enableTracking();
    published.clear();
    const int syncs = sync->count;

    // Ends the heartbeat and the monitoring together, so neither source can start a tick while the
    // program is closing.
    service->stopForTermination();
    EXPECT_EQ(scheduler->activeTimerCount(), 0u);
    EXPECT_FALSE(monitor->monitoring);

    scheduler->advance(10);
    monitor->willSleep();  // a late event the monitor still delivers
    service->tick();
    // An action still runs its use case and asks for a sync; its tick does nothing.
    service->switchProject(Project::pauseProjectId);
    service->stopForTermination();

    EXPECT_TRUE(published.empty());
    EXPECT_EQ(core.states->load().activeProjectId, Project::pauseProjectId);
    // The switch clears the active entry and leaves opening the next one to a tick. As ticks do
    // nothing after the stop, the field stays empty.
    EXPECT_FALSE(core.states->load().activeEntryId);
    EXPECT_EQ(sync->count, syncs + 1);
    // The second stop does not reach the monitor again, so stopping twice is allowed.
    EXPECT_EQ(monitor->stopCalls, 1);
}

TEST_F(WorkTrackingServiceTest, LateSubscriberGetsTheCurrentSnapshotAtOnce) {
    start();
    service->enableTracking();
    // Lets 15 heartbeats pass, so the newest snapshot differs from the one published on enabling.
    scheduler->advance(30);

    std::vector<TrackingSnapshot> received;
    auto late = service->subscribeSnapshots(
        [&](const TrackingSnapshot& snapshot) { received.push_back(snapshot); });

    // A late subscriber gets one snapshot, the newest, and not the earlier ones.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], published.back());
    EXPECT_EQ(received[0], service->currentSnapshot());
}

TEST_F(WorkTrackingServiceTest, ReleasedServiceStopsItsTimerAndIgnoresLateEvents) {
    start();
    subscription.cancel();
    const std::weak_ptr<WorkTrackingService> weak = service;
    service.reset();

    // The weak pointer expires only if nothing else owns the service, so neither the timer nor the
    // monitor's callbacks may hold a strong reference. One that did would keep the heartbeat
    // running after release.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(scheduler->activeTimerCount(), 0u);
    EXPECT_FALSE(monitor->monitoring);

    // A tick saves the state, so an unchanged save count shows that neither the late events nor
    // the passing time caused one.
    const int saves = core.storage->saveCount;
    monitor->willSleep();
    monitor->didWake();
    scheduler->advance(10);
    EXPECT_EQ(core.storage->saveCount, saves);
}

}  // namespace
}  // namespace quorvel
