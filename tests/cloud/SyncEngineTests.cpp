/*
 * Runs the sync engine against fake remote tables, sign-in, reachability and clocks, all held by
 * SyncHarness. The run tests call run() for one whole sync and then compare the local store, the
 * tables, the call log and the last status. The trigger tests publish an event and move two loops
 * by hand: the main loop, where the minute timer fires, and the worker, where runs happen. A timer
 * test therefore has to advance the main loop first and let the worker run afterwards. Two tests
 * use real threads, to change the session or tick while a run is in progress.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "CloudFakes.h"
#include "cloud/RejectedWrite.h"
#include "cloud/SyncEngine.h"
#include "core/messages/AppError.h"
#include "core/storage/CloudDataOwnerRepository.h"
#include "core/storage/SyncStateRepository.h"
#include "core/usecases/CloseRunningEntriesUseCase.h"
#include "support/Dates.h"
#include "support/FakeAuthService.h"
#include "support/FakeNetworkReachability.h"
#include "support/FakeRemoteStores.h"
#include "support/ManualExecutor.h"
#include "support/SyncHarness.h"
#include "support/TrackingCore.h"
#include "support/VirtualScheduler.h"

namespace quorvel {
namespace {

using test::at;

const Uuid kUserB = Uuid::fromLiteral("BBBBBBBB-0000-0000-0000-000000000002");
const Uuid kOrganization = Uuid::fromLiteral("22222222-0000-0000-0000-000000000002");

using test::kPersonal;
using test::kUserA;
using test::makeEntry;
using test::SyncHarness;

TEST(SyncEngineGate, ARunStopsAtItsGateWithoutStatusOrRequests) {
    struct Case {
        const char* name;
        bool online;
        bool signedIn;
        bool cloud;
    };
    // Each case switches off exactly one of the three conditions, so a failure points at one gate.
    // A closed gate leaves the status idle and not failed, because nothing was tried.
    for (const Case c : {Case{"offline", false, true, true}, Case{"signedOut", true, false, true},
                         Case{"noCloud", true, true, false}}) {
        SyncHarness h(c.cloud);
        h.reachability->setOnline(c.online);
        if (c.signedIn)
            h.signIn(kUserA);
        EXPECT_FALSE(h.run()) << c.name;
        EXPECT_TRUE(h.tables->calls.empty()) << c.name;
        EXPECT_EQ(h.lastStatus(), SyncStatus::idle()) << c.name;
    }
}

// The newer updatedAt wins, and on equal stamps the backend's row wins. The shared project is 60
// seconds old here and 30 there, so it ends up named "Neu". The shared entry has the same stamp on
// both sides, so the note from the backend is taken.
TEST(SyncEngineRun, MergesProjectsAndEntriesBothWaysAndStampsTheSuccess) {
    SyncHarness h;
    h.signIn(kUserA);
    const Date now = h.core.clock->now();
    // Projects: one only here, one only there, one newer there.
    Project mine = test::makeProject("Nur lokal", kPersonal);
    mine.updatedAt = now;
    h.core.storeProject(mine);
    Project shared = test::makeProject("Alt", kPersonal);
    shared.updatedAt = addSeconds(now, -60);
    h.core.storeProject(shared);
    Project sharedThere = shared;
    sharedThere.name = "Neu";
    sharedThere.updatedAt = addSeconds(now, -30);
    Project theirs = test::makeProject("Nur dort", kPersonal);
    theirs.updatedAt = now;
    theirs.isDefault = true;  // rows are not filtered by the flag
    h.tables->projects = {ProjectRemoteDTO::fromProject(sharedThere, kUserA),
                          ProjectRemoteDTO::fromProject(theirs, kUserA)};
    // Entries: a running one only here, a tombstone only there, the same instant on both.
    const auto running =
        h.localEntry(Project::workTimeProjectId, at("2026-03-10 09:00:00"), std::nullopt, now);
    auto same = h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"),
                             at("2026-03-10 08:30:00"), addSeconds(now, -100));
    auto sameThere = h.rowOf(same);
    sameThere.note = "vom Portal";
    // The third argument is the change stamp and the last one the deletion time. Nothing with this
    // id exists locally.
    TimeEntry tomb =
        makeEntry(at("2026-03-09 08:00:00"), at("2026-03-09 09:00:00"), now, kPersonal, now);
    h.tables->timeEntries = {sameThere, h.rowOf(tomb)};

    ASSERT_TRUE(h.run());

    EXPECT_EQ(h.core.storedProject(shared.id)->name, "Neu");
    EXPECT_TRUE(h.core.storedProject(theirs.id)->isDefault);
    auto pushed = std::find_if(h.tables->projects.begin(), h.tables->projects.end(),
                               [&](const auto& row) { return row.id == mine.id; });
    ASSERT_NE(pushed, h.tables->projects.end());
    EXPECT_EQ(pushed->userId, kUserA);

    auto local = h.allLocal();
    auto find = [&](const Uuid& id) {
        return *std::find_if(local.begin(), local.end(), [&](const auto& e) { return e.id == id; });
    };
    EXPECT_EQ(find(same.id).note, std::optional<std::string>("vom Portal"));
    // A deletion is stored here as a tombstone even though the entry was not known before, so the
    // merge must not skip rows that arrive already deleted.
    EXPECT_TRUE(find(tomb.id).deletedAt.has_value());
    auto runningRow = std::find_if(h.tables->timeEntries.begin(), h.tables->timeEntries.end(),
                                   [&](const auto& row) { return row.id == running.id; });
    ASSERT_NE(runningRow, h.tables->timeEntries.end());
    // An entry that is still running is pushed too, with its end left empty.
    EXPECT_FALSE(runningRow->endTime.has_value());

    // The clock stands still during the test, so the status and the stored success stamp can both
    // be compared with the exact instant taken at the start.
    EXPECT_EQ(h.lastStatus(), SyncStatus::succeeded(now));
    EXPECT_EQ(h.syncStates->load().lastSuccessfulSyncAt, std::optional<Date>(now));
}

TEST(SyncEngineRun, AnUnchangedSecondRunPushesNothing) {
    SyncHarness h;
    h.signIn(kUserA);
    // The stamp lies 0.4 ms past the clock's time. Such a fraction must not make the local copy
    // count as newer than its own row, or an untouched entry would be pushed again on every run.
    h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"), at("2026-03-10 08:30:00"),
                 addSeconds(h.core.clock->now(), 0.0004));  // noise below the millisecond
    ASSERT_TRUE(h.run());
    // Emptying the log leaves the calls of the second run alone to be counted.
    h.tables->calls.clear();
    ASSERT_TRUE(h.run());
    EXPECT_EQ(std::count(h.tables->calls.begin(), h.tables->calls.end(), "entries.upsert"), 0);
}

TEST(SyncEngineRun, ChoosesTheActiveWorkspaceAndMovesDefaultRecordsIntoTheirZone) {
    SyncHarness h;
    h.signIn(kUserA);
    // The lower-case workspace stands first on purpose: taking the first of the list, or comparing
    // the type without regard to case, would pick the organization here.
    h.tables->workspaces = {WorkspaceRemoteDTO{.id = kOrganization,
                                               .name = "Firma",
                                               .workspaceType = "personal",
                                               .timezone = "Europe/Berlin"},
                            WorkspaceRemoteDTO{.id = kPersonal,
                                               .name = "Ich",
                                               .workspaceType = "PERSONAL",
                                               .timezone = "America/New_York"}};
    // 02:00 in Berlin on the 10th is still the 9th in New York.
    const auto early = h.localEntry(Project::workTimeProjectId, at("2026-03-10 02:00:00"),
                                    at("2026-03-10 03:00:00"), at("2026-03-10 03:00:00"),
                                    Workspace::systemWorkspaceId);
    Project custom = test::makeProject("Alt");
    custom.updatedAt = at("2026-03-01 10:00:00");
    h.core.storeProject(custom);

    ASSERT_TRUE(h.run());

    EXPECT_EQ(h.core.states->load().activeWorkspaceId, std::optional<Uuid>(kPersonal))
        << "lower-case \"personal\" is an organization";
    auto local = h.allLocal();
    // Counted before the entry is picked out: the move changes the day, and the copy under the old
    // day must not remain beside the new one.
    ASSERT_EQ(std::count_if(local.begin(), local.end(), [&](auto& e) { return e.id == early.id; }),
              1);
    auto moved =
        *std::find_if(local.begin(), local.end(), [&](auto& e) { return e.id == early.id; });
    EXPECT_EQ(moved.workspaceId, kPersonal);
    // The move is no edit. Keeping the old stamp means that it cannot win over a change made
    // elsewhere in the meantime.
    EXPECT_EQ(moved.updatedAt, early.updatedAt);
    EXPECT_EQ(moved.day, at("2026-03-09 00:00:00", "America/New_York"));
    const auto row = std::find_if(h.tables->timeEntries.begin(), h.tables->timeEntries.end(),
                                  [&](const auto& r) { return r.id == early.id; });
    ASSERT_NE(row, h.tables->timeEntries.end());
    EXPECT_EQ(row->day, "2026-03-09");
    // The custom project follows the entries into the personal workspace, while the built-in
    // work-time project stays in the system workspace.
    EXPECT_EQ(h.core.storedProject(custom.id)->workspaceId, kPersonal);
    EXPECT_EQ(h.core.storedProject(Project::workTimeProjectId)->workspaceId,
              Workspace::systemWorkspaceId);

    // An empty reply empties the list and the active workspace.
    h.tables->workspaces.clear();
    ASSERT_TRUE(h.run());
    EXPECT_TRUE(h.core.workspaces->fetchAll().empty());
    EXPECT_FALSE(h.core.states->load().activeWorkspaceId.has_value());
}

TEST(SyncEngineRun, ARowOnAnotherDayReplacesTheLocalCopyInsteadOfDoublingIt) {
    SyncHarness h;
    h.signIn(kUserA);
    const auto entry = h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"),
                                    at("2026-03-10 09:00:00"), at("2026-03-10 09:00:00"));
    // The same id moves from the 10th to the 11th with a stamp of 09:30 against the local 09:00,
    // so the row wins. The local copy has to be found by its id, because a search on the new day
    // alone would miss it and leave two entries.
    TimeEntry edited = entry;
    edited.startTime = at("2026-03-11 08:00:00");
    edited.endTime = at("2026-03-11 09:00:00");
    // The day is a field of its own, so changing the start does not move it; it has to be set
    // along with it.
    edited.day = defaultTimeZone().startOfDay(edited.startTime);
    edited.updatedAt = at("2026-03-10 09:30:00");
    h.tables->timeEntries = {h.rowOf(edited)};
    ASSERT_TRUE(h.run());
    auto local = h.allLocal();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].day, edited.day);
}

TEST(SyncEngineRun, AnInvalidDayTextFailsTheRunWithTheGeneralMessageAndPushesNothing) {
    SyncHarness h;
    h.signIn(kUserA);
    // A valid local entry that still has to be pushed. Without it, the zero upserts below would
    // prove nothing.
    h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"), at("2026-03-10 09:00:00"),
                 h.core.clock->now());
    auto bad = h.rowOf(makeEntry(at("2026-02-01 08:00:00"), std::nullopt, h.core.clock->now()));
    // The text has the right shape but names no real date: February 2024 ended on the 29th. It
    // must be refused and not rolled over into March.
    bad.day = "2024-02-30";
    h.tables->timeEntries = {bad};
    EXPECT_FALSE(h.run());
    // The status shows the user the general message, while the offending text goes to the log
    // alone.
    EXPECT_EQ(h.lastStatus(),
              SyncStatus::failed(AppError(AppError::Case::unknown).errorDescription()));
    ASSERT_FALSE(h.logger->errors.empty());
    EXPECT_EQ(h.logger->errors.back(),
              "SyncEngine: Sync fehlgeschlagen: invalidDate(\"2024-02-30\")");
    EXPECT_EQ(std::count(h.tables->calls.begin(), h.tables->calls.end(), "entries.upsert"), 0);
    // A failed run leaves no success stamp, which also matters for the purge, since that stamp
    // decides when it is due.
    EXPECT_FALSE(h.syncStates->load().lastSuccessfulSyncAt.has_value());
}

TEST(SyncEngineRun, APushFailureFailsTheRunWithTheMappedMessageAndKeepsEverything) {
    SyncHarness h;
    h.signIn(kUserA);
    h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"), at("2026-03-10 09:00:00"),
                 h.core.clock->now());
    // The failure is used up by one call, so the second run below reaches the backend with the
    // entry that the first run kept.
    h.tables->failNext("entries.upsert",
                       std::make_exception_ptr(AppError(AppError::Case::rateLimited)));
    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.lastStatus(),
              SyncStatus::failed(AppError(AppError::Case::rateLimited).errorDescription()));
    EXPECT_EQ(h.allLocal().size(), 1u);
    EXPECT_TRUE(h.run()) << "the next run completes";
    EXPECT_EQ(h.tables->timeEntries.size(), 1u);
}

// Two rules meet here. A tombstone must be more than 180 days old, and the previous success must
// lie at least a day back or not exist. The cases stand just either side of each limit: 23 and 25
// hours, and one second past the cutoff against exactly on it.
TEST(SyncEngineRun, PurgesOldTombstonesOnBothSidesAtMostOnceADay) {
    struct Case {
        const char* name;
        std::optional<double> lastSuccessHoursAgo;
        double deletedSecondsBeforeCutoff;  // positive: older than 180 days
        bool purged;
    };
    for (const Case c :
         {Case{"firstRunEver", std::nullopt, 1, true}, Case{"23HoursAfterASuccess", 23, 1, false},
          Case{"25HoursAfterASuccess", 25, 1, true},
          Case{"exactly180DaysIsKept", std::nullopt, 0, false}}) {
        SyncHarness h;
        h.signIn(kUserA);
        const Date now = h.core.clock->now();
        if (c.lastSuccessHoursAgo) {
            // Saved before the run, because the run judges by the previous success and then writes
            // its own stamp over it.
            h.syncStates->save(
                SyncState{.lastSuccessfulSyncAt = addSeconds(now, -*c.lastSuccessHoursAgo * 3600)});
        }
        // 15,552,000 seconds are 180 × 86,400. With 1 as the extra, the deletion lies 15,552,001
        // seconds back and is purged; with 0 it lies exactly on the cutoff and is kept.
        const Date deletedAt = addSeconds(now, -15'552'000.0 - c.deletedSecondsBeforeCutoff);
        TimeEntry tomb = makeEntry(addSeconds(deletedAt, -3600), addSeconds(deletedAt, -1800),
                                   deletedAt, kPersonal, deletedAt);
        h.core.entries->save(tomb);
        // Both sides start with the same tombstone, so the merge has nothing to do and an empty
        // list can come from the purge alone.
        h.tables->timeEntries = {h.rowOf(tomb)};
        ASSERT_TRUE(h.run()) << c.name;
        EXPECT_EQ(h.allLocal().empty(), c.purged) << c.name;
        EXPECT_EQ(h.tables->timeEntries.empty(), c.purged) << c.name;
    }
}

// The tombstone is 200 days old and due for the purge, but the backend's delete fails. The local
// copy may go after the backend has deleted its own and not before, as the next fetch could
// otherwise bring the row back.
TEST(SyncEngineRun, AFailedBackendDeleteKeepsTheLocalTombstones) {
    SyncHarness h;
    h.signIn(kUserA);
    const Date old = addSeconds(h.core.clock->now(), -200 * 86400.0);
    h.core.entries->save(makeEntry(old, addSeconds(old, 60), old, kPersonal, old));
    h.tables->failNext("entries.delete",
                       std::make_exception_ptr(AppError(AppError::Case::serverError)));
    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.allLocal().size(), 1u);
}

TEST(SyncEngineRun, DuplicateIdsInAReplyFailTheRun) {
    SyncHarness h;
    h.signIn(kUserA);
    Project p = test::makeProject("Doppelt", kPersonal);
    // The same project twice, with equal content. The run fails even so, and does not pick one of
    // the two.
    h.tables->projects = {ProjectRemoteDTO::fromProject(p, kUserA),
                          ProjectRemoteDTO::fromProject(p, kUserA)};
    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.lastStatus().kind(), SyncStatus::Kind::failed);
}

// Follows one refused row through five runs. It is sent twice in the first (2), held back in the
// second (2), retried in the third (3), held back again in the fourth (3) and sent after an edit
// in the fifth (4). A held-back row still makes the run report failure.
TEST(SyncEngineRun, ARefusedRowWaitsUnchangedWhileTheRestSyncsAndTheStatusSaysWhy) {
    SyncHarness h;
    h.signIn(kUserA);
    const Date now = h.core.clock->now();
    const auto fine = h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"),
                                   at("2026-03-10 09:00:00"), now);
    auto refused = h.localEntry(Project::workTimeProjectId, at("2026-03-10 07:00:00"),
                                at("2026-03-10 07:30:00"), now, kOrganization);
    h.tables->refusedIds = {refused.id};
    // The wrapper RejectedWriteError is what marks a failure as a refusal of the row. A plain
    // AppError on the same call ends the run instead, as the next test shows.
    h.tables->refusal = std::make_exception_ptr(
        RejectedWriteError(AppError(AppError::Case::workspaceMembershipInactive)));
    // Counts the upsert calls whose list of ids contains this one, so a batch and a single send
    // count one each.
    auto timesSent = [&](const Uuid& id) {
        return std::count_if(h.tables->upserted.begin(), h.tables->upserted.end(),
                             [&](const auto& call) {
                                 return std::find(call.begin(), call.end(), id) != call.end();
                             });
    };
    auto onBackend = [&](const Uuid& id) {
        return std::any_of(h.tables->timeEntries.begin(), h.tables->timeEntries.end(),
                           [&](const auto& row) { return row.id == id; });
    };
    const SyncStatus inactive = SyncStatus::failed(
        AppError(AppError::Case::workspaceMembershipInactive).errorDescription());

    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.lastStatus(), inactive);
    EXPECT_TRUE(onBackend(fine.id));
    EXPECT_EQ(timesSent(refused.id), 2) << "in the whole list, then alone";
    // One waiting row is enough to withhold the success stamp, although the other entry arrived.
    EXPECT_FALSE(h.syncStates->load().lastSuccessfulSyncAt.has_value());

    // Unchanged, it waits; what is new still goes out, and the status keeps saying why.
    const auto later = h.localEntry(Project::workTimeProjectId, at("2026-03-10 09:00:00"),
                                    at("2026-03-10 09:30:00"), now);
    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.lastStatus(), inactive);
    EXPECT_TRUE(onBackend(later.id));
    EXPECT_EQ(timesSent(refused.id), 2);

    // Its time to retry has come: sent once more, alone.
    h.core.clock->advance(RejectedRows::kRetryAfterSeconds);
    EXPECT_FALSE(h.run());
    EXPECT_EQ(timesSent(refused.id), 3);
    // The failed retry started the wait anew, so a run straight after it does not send the row
    // again.
    EXPECT_FALSE(h.run());
    EXPECT_EQ(timesSent(refused.id), 3);

    // Changed here, it goes out at once; taken now, nothing waits and the run succeeds.
    h.tables->refusedIds.clear();
    refused.note = "geändert";
    // The clock has moved on by the retry interval, so this stamp is later than the refused one.
    // That is how the row counts as changed and skips the wait.
    refused.updatedAt = h.core.clock->now();
    h.core.entries->save(refused);
    EXPECT_TRUE(h.run());
    EXPECT_EQ(timesSent(refused.id), 4);
    EXPECT_TRUE(onBackend(refused.id));
    EXPECT_EQ(h.lastStatus().kind(), SyncStatus::Kind::succeeded);
}

TEST(SyncEngineRun, AFailureThatIsNoRefusalStillEndsTheRunAtItsPhase) {
    SyncHarness h;
    h.signIn(kUserA);
    Project project = test::makeProject("Neu", kPersonal);
    project.updatedAt = h.core.clock->now();
    h.core.storeProject(project);
    h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"), at("2026-03-10 09:00:00"),
                 h.core.clock->now());
    h.tables->refusedIds = {project.id};
    // The same setup as for a refusal, but without the wrapper, so the rows are not tried one by
    // one.
    h.tables->refusal = std::make_exception_ptr(AppError(AppError::Case::serverError));
    EXPECT_FALSE(h.run());
    EXPECT_EQ(h.lastStatus(),
              SyncStatus::failed(AppError(AppError::Case::serverError).errorDescription()));
    // Projects come before entries. The run stopped while pushing the project, so the entries were
    // not even fetched.
    EXPECT_EQ(std::count(h.tables->calls.begin(), h.tables->calls.end(), "entries.fetch"), 0);
}

TEST(SyncEngineTriggers, ReachabilityStartsARunOnlyWhenItComesBack) {
    SyncHarness h;
    h.signIn(kUserA);
    // Lets the run caused by the sign-in finish first; otherwise it would be counted among the
    // runs below.
    h.worker->advance(1);  // the signed-in run
    const int before = h.fetchCount();
    h.reachability->setOnline(true);  // no change
    h.worker->runPending();
    EXPECT_EQ(h.fetchCount(), before);
    h.reachability->setOnline(false);
    h.reachability->setOnline(true);
    h.reachability->setOnline(true);
    // No time passes on the worker here, so the run on coming back online does not wait for the
    // quiet delay.
    h.worker->runPending();
    EXPECT_EQ(h.fetchCount(), before + 1);
}

TEST(SyncEngineTriggers, SignInRunsOnceAfterTheQuietDelayAndTheTimerEveryMinute) {
    SyncHarness h;
    h.signIn(kUserA);
    // At 0.4 seconds the quiet delay is still running, and by 0.6 it is over. The two checks
    // enclose it without relying on its exact end.
    h.worker->advance(0.4);
    EXPECT_EQ(h.fetchCount(), 0);
    h.worker->advance(0.2);
    EXPECT_EQ(h.fetchCount(), 1);
    h.mainLoop->advance(60);
    // The timer fires on the main loop and only hands its run over. The worker has to be run
    // separately, but needs no further delay.
    h.worker->runPending();
    EXPECT_EQ(h.fetchCount(), 2);
}

// A build without a backend keeps its timer and takes requests, but no run could get anywhere:
// the worker is never woken for one.
TEST(SyncEngineTriggers, WithoutABackendNothingIsHandedToTheWorker) {
    SyncHarness h(/*cloudConfigured=*/false);
    h.signIn(kUserA);
    h.engine->requestSync();
    h.reachability->setOnline(false);
    h.reachability->setOnline(true);
    // Long enough for the minute timer to come round twice. With the sign-in, the request and the
    // return of the network, all the triggers have had their chance to reach the worker.
    h.mainLoop->advance(120);
    EXPECT_EQ(h.worker->pendingCount(), 0u);
    EXPECT_EQ(h.lastStatus(), SyncStatus::idle());
}

// A request whose only change is the running entry's keep-alive waits for the timer's run,
// which carries it; any other change runs after the quiet delay as before.
TEST(SyncEngineTriggers, AKeepAliveAloneWaitsForTheTimersRunAndAnEditRunsAfterTheQuietDelay) {
    SyncHarness h;
    h.signIn(kUserA);
    h.core.enableTracking->execute();
    h.core.tick->execute();
    h.worker->advance(1);  // the signed-in run pushes the running entry
    const Uuid running = *h.core.states->load().activeEntryId;
    const int before = h.fetchCount();
    // Empty when the backend has no such row. The uses that read updatedAt rely on the row having
    // been pushed before.
    auto rowOf = [&](const Uuid& id) {
        for (const auto& row : h.tables->timeEntries) {
            if (row.id == id)
                return std::optional(row);
        }
        return std::optional<TimeEntryRemoteDTO>();
    };
    const Date pushedAt = rowOf(running)->updatedAt;

    // The keep-alive a minute on, and the request it makes.
    for (int tick = 0; tick < 30; ++tick) {
        h.core.clock->advance(2);
        h.core.tick->execute();
    }
    const Date keptAlive = h.core.entries->allEntriesIncludingDeleted().front().updatedAt;
    ASSERT_GT(keptAlive, pushedAt);
    h.engine->requestSync();
    // One second is well past the quiet delay, so a run that was due for this request would have
    // shown by now.
    h.worker->advance(1);
    EXPECT_EQ(h.fetchCount(), before) << "no run of its own";
    h.mainLoop->advance(60);
    h.worker->runPending();
    EXPECT_EQ(h.fetchCount(), before + 1);
    // Compared in whole milliseconds, because finer fractions of a stamp do not count as a
    // difference between the two sides.
    EXPECT_EQ(nearestUnixMilliseconds(rowOf(running)->updatedAt),
              nearestUnixMilliseconds(keptAlive))
        << "the timer's run carried the keep-alive";

    // A real edit beside the next keep-alive runs after the quiet delay.
    for (int tick = 0; tick < 30; ++tick) {
        h.core.clock->advance(2);
        h.core.tick->execute();
    }
    const auto edit =
        h.localEntry(Project::workTimeProjectId, addSeconds(h.core.clock->now(), -7200),
                     addSeconds(h.core.clock->now(), -3600), h.core.clock->now());
    h.engine->requestSync();
    h.worker->advance(0.6);
    EXPECT_EQ(h.fetchCount(), before + 2);
    EXPECT_TRUE(rowOf(edit.id).has_value());

    // A project changed alone is a real change too.
    h.core.clock->advance(2);
    Project project = test::makeProject("Neu", kPersonal);
    project.updatedAt = h.core.clock->now();
    h.core.storeProject(project);
    h.engine->requestSync();
    h.worker->advance(0.6);
    EXPECT_EQ(h.fetchCount(), before + 3);
    // The built-in work-time project exists locally as well but is not pushed, so the new project
    // is the only row.
    EXPECT_EQ(h.tables->projects.size(), 1u);
}

TEST(SyncEngineTriggers, AnEndedSessionKeepsItsRecordsUntilTheSameAccountPushesThem) {
    {
        SyncHarness h;
        h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"),
                     at("2026-03-10 09:00:00"), h.core.clock->now());
        h.auth->publish(AuthStatus::signedOut());  // loading, then signed out: nothing wiped
        EXPECT_EQ(h.allLocal().size(), 1u);
    }
    SyncHarness h;
    h.signIn(kUserA);
    h.core.enableTracking->execute();
    h.core.tick->execute();
    const auto closed = h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"),
                                     at("2026-03-10 09:00:00"), h.core.clock->now());
    Project project = test::makeProject("Bleibt", kPersonal);
    project.updatedAt = h.core.clock->now();
    h.core.storeProject(project);
    // A copy of the whole tracking state, to show below that the end of the session changed no
    // part of it.
    const TrackingState tracking = h.core.states->load();

    // The session ends on the server: nothing of it is pushed yet, and nothing is removed.
    h.auth->publish(AuthStatus::signedOut());
    h.worker->advance(60);
    EXPECT_EQ(h.allLocal().size(), 2u);
    EXPECT_TRUE(h.core.storedProject(project.id).has_value());
    EXPECT_EQ(h.core.states->load(), tracking) << "tracking goes on where it was";
    EXPECT_TRUE(h.tables->timeEntries.empty());

    h.signIn(kUserA);
    h.worker->advance(1);
    // The running entry and the closed one, both held back while nobody was signed in.
    EXPECT_EQ(h.tables->timeEntries.size(), 2u);
    for (const auto& row : h.tables->timeEntries)
        EXPECT_EQ(row.userId, kUserA);
    EXPECT_TRUE(std::any_of(h.tables->timeEntries.begin(), h.tables->timeEntries.end(),
                            [&](const auto& row) { return row.id == closed.id; }));
    EXPECT_EQ(h.tables->projects.size(), 1u);
}

// Records belong to the account they were made under. When B signs in, A's entries, project and
// tracking leave the local view and are kept aside; when A returns they come back, and what was
// not yet pushed goes out under A's id.
TEST(SyncEngineTriggers, AnotherAccountSetsTheFirstAccountsRecordsAsideUntilItReturns) {
    SyncHarness h;
    h.signIn(kUserA);
    h.core.enableTracking->execute();
    h.core.tick->execute();  // A's running entry
    const auto kept = h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"),
                                   at("2026-03-10 09:00:00"), h.core.clock->now());
    Project project = test::makeProject("Von A", kPersonal);
    project.updatedAt = h.core.clock->now();
    h.core.storeProject(project);
    const auto fromB =
        makeEntry(at("2026-03-09 08:00:00"), at("2026-03-09 09:00:00"), h.core.clock->now());
    h.tables->timeEntries = {h.rowOf(fromB, kUserB)};

    h.core.clock->advance(30);
    h.signIn(kUserB);
    // Checked before the worker moves: the records are set aside during the sign-in itself, so B's
    // first run cannot find them.
    EXPECT_TRUE(h.allLocal().empty()) << "A's records left the view";
    EXPECT_FALSE(h.core.storedProject(project.id).has_value());
    EXPECT_EQ(h.core.states->load().activeEntryId, std::nullopt);
    h.worker->advance(1);
    ASSERT_EQ(h.allLocal().size(), 1u) << "B sees B's rows alone";
    EXPECT_EQ(h.allLocal()[0].id, fromB.id);
    for (const auto& row : h.tables->timeEntries)
        EXPECT_EQ(row.userId, kUserB) << "nothing of A went out under B";
    EXPECT_TRUE(h.tables->projects.empty());

    // A is back: A's records with them, B's set aside, and A's time goes out under A.
    h.signIn(kUserA);
    h.worker->advance(1);
    const auto local = h.allLocal();
    ASSERT_EQ(local.size(), 2u);
    for (const auto& entry : local) {
        EXPECT_NE(entry.id, fromB.id);
        EXPECT_FALSE(entry.isRunning()) << "A's running entry ended when B took over";
    }
    EXPECT_TRUE(h.core.storedProject(project.id).has_value());
    // The table now holds rows of both accounts, so A's are counted apart: the closed entry and
    // the one that was running when B took over.
    int pushedForA = 0;
    for (const auto& row : h.tables->timeEntries) {
        if (row.userId == kUserA) {
            ++pushedForA;
            EXPECT_NE(row.id, fromB.id);
        }
    }
    EXPECT_EQ(pushedForA, 2);
    EXPECT_TRUE(std::any_of(h.tables->timeEntries.begin(), h.tables->timeEntries.end(),
                            [&](const auto& row) { return row.id == kept.id; }));
    EXPECT_EQ(h.tables->projects.size(), 1u);
}

TEST(SyncEngineTriggers, RunsDoNotPileUpWhileTheWorkerIsBusy) {
    SyncHarness h;
    h.signIn(kUserA);
    h.worker->advance(1);
    const int before = h.fetchCount();
    // The worker is held up (a stalled run, a sign-in) while the triggers keep firing: one
    // run waits for it, not one per trigger, and a sign-out would wait behind that one alone.
    h.mainLoop->advance(5 * 60);
    for (int flap = 0; flap < 3; ++flap) {
        h.reachability->setOnline(false);
        h.reachability->setOnline(true);
    }
    EXPECT_EQ(h.worker->pendingCount(), 1u);
    h.worker->runPending();
    EXPECT_EQ(h.fetchCount(), before + 1);

    // A change and the timer both arrive during a requested run: the one more run the change
    // asks for is the timer's, not a second one after it.
    bool firstCall = true;
    h.tables->onCall = [&](const std::string& operation) {
        // The name is compared first, so the flag is used up by the first workspace fetch and by
        // no other call. Without the flag, every run would ask for another one.
        if (operation == "workspaces.fetch" && std::exchange(firstCall, false)) {
            h.engine->requestSync();
            h.mainLoop->advance(60);
        }
    };
    h.engine->requestSync();
    h.worker->advance(1);
    // One run from the first half, the requested run, and the one more that the request and the
    // timer share.
    EXPECT_EQ(h.fetchCount(), before + 3);
    EXPECT_EQ(h.worker->pendingCount(), 0u);
}

// Stops a run halfway on a second thread, changes the session from this one, and lets the run go
// on. The run must notice the change, send nothing of A's and replace the syncing status with a
// failed one, or the display would stay at syncing.
TEST(SyncEngineRun, ARunWhoseSessionEndsOrChangesEndsWithAFailedStatus) {
    struct Case {
        const char* name;
        AuthStatus next;
    };
    for (const Case& c : {Case{"sessionEnded", AuthStatus::signedOut()},
                          Case{"anotherAccount", AuthStatus::signedIn(kUserB, "b@example.org")}}) {
        SyncHarness h;
        h.signIn(kUserA);
        const auto entry = h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"),
                                        at("2026-03-10 09:00:00"), h.core.clock->now());
        std::promise<void> reached;
        std::promise<void> resume;
        std::shared_future<void> resumed = resume.get_future().share();
        std::atomic<bool> holdOnce{true};
        h.tables->onCall = [&](const std::string& operation) {
            // Holds the first project fetch alone. B's own run passes here later, and setting the
            // promise a second time would throw.
            if (operation == "projects.fetch" && holdOnce.exchange(false)) {
                reached.set_value();
                resumed.wait();
            }
        };
        std::thread run([&] { h.engine->syncSerialized(); });
        // Waits until the run really stands inside the fetch, so the status check below cannot
        // come too early.
        reached.get_future().wait();
        EXPECT_EQ(h.lastStatus(), SyncStatus::syncing()) << c.name;
        // The run is still held, and it is released one line further down. Publishing must
        // therefore return without waiting for the run, or both threads would block.
        h.auth->publish(c.next);
        resume.set_value();
        // Joined before the status is read, so what is checked is the run's final word.
        run.join();

        EXPECT_EQ(h.lastStatus(),
                  SyncStatus::failed(AppError(AppError::Case::unauthorized).errorDescription()))
            << c.name << ": the run ended; its status must say so";
        EXPECT_TRUE(h.tables->timeEntries.empty()) << c.name;
        // Gives a follow-up run the time to start. After the change of account B's run comes; with
        // nobody signed in there is none.
        h.worker->advance(1);
        EXPECT_TRUE(h.tables->timeEntries.empty()) << c.name << ": nothing of A went out";
        if (c.next.isSignedIn()) {
            EXPECT_EQ(h.lastStatus().kind(), SyncStatus::Kind::succeeded)
                << c.name << ": B's own run follows";
        } else {
            // Checked for the ended session alone, because after a change of account A's entry is
            // set aside and no longer in this list.
            const auto local = h.allLocal();
            EXPECT_TRUE(std::any_of(local.begin(), local.end(),
                                    [&](const TimeEntry& e) { return e.id == entry.id; }))
                << c.name << ": the entry is kept";
        }
    }
}

TEST(SyncEngineFlush, QuitClosesRunningEntriesAndSyncsOnlyWhenSignedIn) {
    for (bool signedIn : {false, true}) {
        SyncHarness h;
        if (signedIn)
            h.signIn(kUserA);
        h.core.clock->advance(0);
        h.core.enableTracking->execute();
        h.core.tick->execute();
        h.core.clock->advance(30);
        // The worker is not advanced afterwards: closing the entry and the last sync have to be
        // finished when this call returns.
        h.engine->flushForTermination();
        auto local = h.allLocal();
        ASSERT_EQ(local.size(), 1u);
        EXPECT_FALSE(local[0].isRunning());
        EXPECT_FALSE(h.core.states->load().activeEntryId.has_value());
        // Without a sign-in the entry is still closed and kept locally, but nothing is sent.
        EXPECT_EQ(h.tables->timeEntries.size(), signedIn ? 1u : 0u);
    }
}

// The result tells whether the last sync failed. Offline gives true, since the entry could not be
// sent, and the wipe happens all the same. Without a sign-in no sync was due, so nothing failed
// and the result is false.
TEST(SyncEngineFlush, SignOutReportsAFailedLastSyncWipesAndSignsOutOnce) {
    struct Case {
        const char* name;
        bool signedIn;
        bool online;
        bool expected;
    };
    for (const Case c : {Case{"offline", true, false, true}, Case{"online", true, true, false},
                         Case{"notSignedIn", false, true, false}}) {
        SyncHarness h;
        if (c.signedIn)
            h.signIn(kUserA);
        h.reachability->setOnline(c.online);
        h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"),
                     at("2026-03-10 09:00:00"), h.core.clock->now());
        EXPECT_EQ(h.engine->signOutFlushing(), std::optional<bool>(c.expected)) << c.name;
        EXPECT_TRUE(h.allLocal().empty()) << c.name;
        EXPECT_EQ(h.auth->signOutCalls.load(), 1) << c.name;
        // The signed-out status the sign-out published did not wipe a second time: an entry
        // made right after stays.
        h.localEntry(Project::workTimeProjectId, at("2026-03-10 10:00:00"), std::nullopt,
                     h.core.clock->now());
        // Stands for the sign-in service reporting the sign-out once more.
        h.auth->publish(AuthStatus::signedOut());
        EXPECT_EQ(h.allLocal().size(), 1u) << c.name;
    }
}

// With the account gone there is nothing left to sync with, so no request may be made. Unlike a
// sign-out this keeps the records: the running entry is closed but stays, and so does the project.
TEST(SyncEngineFlush, AfterAccountDeletionTheTrackedTimeStaysAndNothingIsSynced) {
    SyncHarness h;
    h.signIn(kUserA);
    h.localEntry(Project::workTimeProjectId, at("2026-03-10 08:00:00"), std::nullopt,
                 h.core.clock->now());
    h.core.storeProject(test::makeProject("Weg", kPersonal));
    h.engine->accountDeletedFlushing();
    auto local = h.allLocal();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_FALSE(local[0].isRunning());
    // The stored project and the built-in work-time project.
    EXPECT_EQ(h.core.projects->fetchAll().size(), 2u);
    EXPECT_TRUE(h.tables->calls.empty());
    EXPECT_EQ(h.auth->signOutCalls.load(), 1);
}

// Ticks rewrite the running entry while runs read, merge and write the same store. If one side
// wrote back an outdated copy, the entry could appear twice, lose its running state or no longer
// match the active id.
TEST(SyncEngineConcurrency, TicksAndRunsOnTwoThreadsLoseNothing) {
    // The engine reads its own clock on its thread; the tick's clock is the main thread's.
    const Date start = at("2026-03-10 10:00:00");
    // Starts at the same instant as the tick's clock but is a separate object, so the runs do not
    // read a clock that this thread is advancing.
    auto engineClock = std::make_shared<test::FakeClock>(start.time_since_epoch().count());
    SyncHarness h(true, start, engineClock);
    h.signIn(kUserA);
    h.core.enableTracking->execute();
    h.core.tick->execute();
    // Ten minutes of ticks, the keep-alive writes among them, while runs go on beside them.
    constexpr int kTicks = 300;
    std::atomic<bool> ticking{true};
    std::thread runs([&] {
        // The condition comes last, so at least one run takes place even if the ticks are over
        // before this thread gets going.
        do {
            h.engine->syncSerialized();
        } while (ticking.load());
    });
    for (int tick = 0; tick < kTicks; ++tick) {
        h.core.clock->advance(2);
        h.core.tick->execute();
    }
    ticking = false;
    runs.join();
    // One more run after both threads are done, so that what the last ticks wrote is synced as
    // well before the two sides are checked.
    h.engine->syncSerialized();
    auto local = h.allLocal();
    ASSERT_EQ(local.size(), 1u) << "one open entry, stored once";
    EXPECT_TRUE(local[0].isRunning());
    EXPECT_EQ(h.core.states->load().activeEntryId, std::optional<Uuid>(local[0].id));
    ASSERT_EQ(h.tables->timeEntries.size(), 1u);
}

}  // namespace
}  // namespace quorvel
