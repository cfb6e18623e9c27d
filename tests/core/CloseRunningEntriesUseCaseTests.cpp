/*
 * Checks when a closing run ends entries that have no end time, and what it leaves in the tracking
 * state, the device record and the log. Each test stores running entries and usually a last tick,
 * runs the use case over the fixture's in-memory storage and reads the results back through the
 * repositories. The end depends on how old the last tick is by the fake clock, on the entry's own
 * last change and on which entry the state names as active. Some tests make the save of one key
 * fail to reach the error paths.
 */
#include <gtest/gtest.h>

#include "core/messages/UserMessage.h"
#include "core/model/Calendar.h"
#include "core/storage/DeviceEntryRepository.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "core/usecases/CloseRunningEntriesUseCase.h"
#include "support/Dates.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

class CloseRunningEntriesTest : public ::testing::Test {
  protected:
    // The last change equals the start, as if nothing had kept the entry alive since it began; a
    // test that needs a later one saves the entry again. The returned copy does not follow the
    // close and serves to look the entry up.
    TimeEntry runningEntry(Date start) {
        TimeEntry entry{Uuid::random(), Uuid::random(), defaultTimeZone().startOfDay(start),
                        start,          std::nullopt,   TimeEntrySource::automatic,
                        std::nullopt,   start,          std::nullopt,
                        Uuid::random()};
        entries->save(entry);
        return entry;
    }
    // Replaces the whole stored state, so an active entry saved earlier would be lost; tests that
    // need one build the state themselves.
    void setLastTick(std::optional<Date> lastTick) {
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        state.lastTickDate = lastTick;
        states->save(state);
    }
    // Reads the stored entry again. It must exist under its id and day; an empty result means it
    // is still running.
    std::optional<Date> endOf(const TimeEntry& entry) {
        return entries->entry(entry.id, entry.day)->endTime;
    }
    /// The failure that left an entry open; null when none is.
    std::exception_ptr close(bool clearActiveEntry = true) {
        return CloseRunningEntriesUseCase(entries, states, devices, workspaces, clock, logger,
                                          storage)
            .execute(clearActiveEntry);
    }

    // Members are built in declaration order: the clock starts from now and the repositories take
    // the storage, so these must stay above their users.
    Date now = test::at("2024-05-06 17:00:00");
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>(now);
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<TimeEntryRepository> entries = std::make_shared<TimeEntryRepository>(storage);
    std::shared_ptr<TrackingStateRepository> states =
        std::make_shared<TrackingStateRepository>(storage);
    std::shared_ptr<DeviceEntryRepository> devices =
        std::make_shared<DeviceEntryRepository>(storage);
    std::shared_ptr<WorkspaceRepository> workspaces =
        std::make_shared<WorkspaceRepository>(storage);
};

TEST_F(CloseRunningEntriesTest, EndsAtNowAfterARecentTickAndMarksTheChange) {
    const auto entry = runningEntry(addSeconds(now, -3600));
    // Exactly 60 seconds still count as recent, so the entry runs on to 17:00:00 instead of
    // stopping at 16:59:00.
    setLastTick(addSeconds(now, -60));
    EXPECT_EQ(close(), nullptr);
    EXPECT_EQ(endOf(entry), now);
    EXPECT_EQ(entries->entry(entry.id, entry.day)->updatedAt, now);
}

TEST_F(CloseRunningEntriesTest, EndsAtTheLastTickAfterAGap) {
    const auto entry = runningEntry(addSeconds(now, -3600));
    // Half a second more than 60 is a gap: the time since the tick is not counted, and the entry
    // ends at 16:58:59.5.
    setLastTick(addSeconds(now, -60.5));
    close();
    EXPECT_EQ(endOf(entry), addSeconds(now, -60.5));
}

TEST_F(CloseRunningEntriesTest, WithoutATickEndsAtTheEntrysLastChangeAndLastsAtLeastASecond) {
    // Start and last change are both 16:59:50, which would give an entry of no length; the minimum
    // of one second moves the end to 16:59:51.
    const auto entry = runningEntry(addSeconds(now, -10));
    setLastTick(std::nullopt);
    close();
    EXPECT_EQ(endOf(entry), addSeconds(now, -9));
}

TEST_F(CloseRunningEntriesTest, ClearsTheOpenEntryOnlyWhenAsked) {
    const auto entry = runningEntry(addSeconds(now, -600));
    TrackingState state = TrackingState::initial();
    state.activeEntryId = entry.id;
    state.activeEntryDay = entry.day;
    state.lastTickDate = now;
    states->save(state);
    close(false);
    EXPECT_EQ(states->load().activeEntryId, entry.id);
    // The first run already ended the entry, so this one finds nothing running and must still
    // clear the id and the day.
    close(true);
    EXPECT_EQ(states->load().activeEntryId, std::nullopt);
    EXPECT_EQ(states->load().activeEntryDay, std::nullopt);
    EXPECT_EQ(states->load().lastTickDate, now);
}

TEST_F(CloseRunningEntriesTest, AFailedSaveIsLoggedReturnedAndNeverThrown) {
    const auto entry = runningEntry(addSeconds(now, -600));
    setLastTick(now);
    // Only one entry is stored, so the first key under the prefix is the record that holds it.
    storage->failingSaveKeys.insert(storage->loadValues("com.quorvel.timeEntries.").front().first);
    std::exception_ptr failure;
    EXPECT_NO_THROW(failure = close());
    ASSERT_EQ(logger->errors.size(), 1u);
    EXPECT_EQ(logger->errors.front(),
              "Laufende Einträge konnten nicht geschlossen werden: encodingFailed");
    EXPECT_EQ(errorDescription(failure), "encodingFailed");
    EXPECT_EQ(endOf(entry), std::nullopt);
}

// Entries of the user's other devices arrive running through the sync; they are theirs to end.
// The closed ones stay in the record with their end: should the end not reach the backend,
// the row that comes back running is still known as this device's.
TEST_F(CloseRunningEntriesTest, LeavesAnotherDevicesEntryRunningAndRecordsTheEndOfTheClosedOnes) {
    const auto own = runningEntry(addSeconds(now, -600));
    const DeviceEntry wiped{Uuid::random(), addSeconds(now, -86400), true};
    devices->save({wiped, {own.id, own.day}});
    // Not in the device record saved above, which makes it another device's. Tests that save no
    // record have their running entries closed as this device's own.
    const auto otherDevice = runningEntry(addSeconds(now, -300));
    setLastTick(addSeconds(now, -2));

    close();

    EXPECT_EQ(endOf(own), now);
    EXPECT_EQ(endOf(otherDevice), std::nullopt);
    EXPECT_EQ(devices->load(), (std::vector<DeviceEntry>{wiped, {own.id, own.day, false, now}}));
}

// An entry this device left running in an earlier session (it came back with a sign-in) was
// kept alive by no tick: it ends at its last keep-alive, not at the quit, so it does not
// overlap the entry the tick keeps open.
TEST_F(CloseRunningEntriesTest, AnotherEntryOfThisDeviceEndsAtItsLastKeepAlive) {
    const Date quit = test::at("2024-05-06 12:52:18");
    // Without this the clock would stand at 17:00:00, and the tick of 12:52:16 would be hours old
    // instead of two seconds.
    clock->set(quit);
    auto left = runningEntry(test::at("2024-05-06 12:10:00"));
    // This is 14 seconds before the next entry starts; an end at the quit would overlap that entry
    // by 18 seconds.
    left.updatedAt = test::at("2024-05-06 12:51:46");
    entries->save(left);
    const auto open = runningEntry(test::at("2024-05-06 12:52:00"));
    TrackingState state = TrackingState::initial();
    state.isEnabled = true;
    state.lastTickDate = test::at("2024-05-06 12:52:16");
    state.activeEntryId = open.id;
    state.activeEntryDay = open.day;
    states->save(state);

    close();

    EXPECT_EQ(endOf(left), test::at("2024-05-06 12:51:46"));
    EXPECT_EQ(entries->entry(left.id, left.day)->updatedAt, quit);
    EXPECT_EQ(endOf(open), quit);
}

TEST_F(CloseRunningEntriesTest, AfterTheClockWasSetBackEndsAtTheLastTick) {
    // The entry starts at 17:30 and the last tick is at 18:00, while the clock says 17:00. Ending
    // at now would put the end before the start, so the tick's time is used although it lies ahead
    // of the clock.
    const auto entry = runningEntry(addSeconds(now, 1800));
    setLastTick(addSeconds(now, 3600));
    close();
    EXPECT_EQ(endOf(entry), addSeconds(now, 3600));
}

// The entries are what matters: a state that could not forget its closed entry is only logged.
TEST_F(CloseRunningEntriesTest, AStateThatCannotBeSavedLeavesNoEntryOpen) {
    const auto entry = runningEntry(addSeconds(now, -600));
    setLastTick(now);
    storage->failingSaveKeys.insert(std::string(kTrackingStateKey));
    // Null although an error is logged: the returned failure stands for entries left open, not for
    // the state.
    EXPECT_EQ(close(), nullptr);
    EXPECT_EQ(endOf(entry), now);
    EXPECT_EQ(logger->errors.size(), 1u);
}

}  // namespace
}  // namespace quorvel
