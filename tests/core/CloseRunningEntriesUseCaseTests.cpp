#include <gtest/gtest.h>

#include "core/Calendar.h"
#include "core/CloseRunningEntriesUseCase.h"
#include "core/TimeEntryRepository.h"
#include "core/TrackingStateRepository.h"
#include "core/UserMessage.h"
#include "support/Dates.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

class CloseRunningEntriesTest : public ::testing::Test {
  protected:
    TimeEntry runningEntry(Date start) {
        TimeEntry entry{Uuid::random(), Uuid::random(), defaultTimeZone().startOfDay(start),
                        start,          std::nullopt,   TimeEntrySource::automatic,
                        std::nullopt,   start,          std::nullopt,
                        Uuid::random()};
        entries->save(entry);
        return entry;
    }
    void setLastTick(std::optional<Date> lastTick) {
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        state.lastTickDate = lastTick;
        states->save(state);
    }
    std::optional<Date> endOf(const TimeEntry& entry) {
        return entries->entry(entry.id, entry.day)->endTime;
    }
    /// The failure that left an entry open; null when none is.
    std::exception_ptr close(bool clearActiveEntry = true) {
        return CloseRunningEntriesUseCase(entries, states, clock, logger, storage)
            .execute(clearActiveEntry);
    }

    Date now = test::at("2024-05-06 17:00:00");
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>(now);
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<TimeEntryRepository> entries = std::make_shared<TimeEntryRepository>(storage);
    std::shared_ptr<TrackingStateRepository> states =
        std::make_shared<TrackingStateRepository>(storage);
};

TEST_F(CloseRunningEntriesTest, EndsAtNowAfterARecentTickAndMarksTheChange) {
    const auto entry = runningEntry(addSeconds(now, -3600));
    setLastTick(addSeconds(now, -60));
    EXPECT_EQ(close(), nullptr);
    EXPECT_EQ(endOf(entry), now);
    EXPECT_EQ(entries->entry(entry.id, entry.day)->updatedAt, now);
}

TEST_F(CloseRunningEntriesTest, EndsAtTheLastTickAfterAGap) {
    const auto entry = runningEntry(addSeconds(now, -3600));
    setLastTick(addSeconds(now, -60.5));
    close();
    EXPECT_EQ(endOf(entry), addSeconds(now, -60.5));
}

TEST_F(CloseRunningEntriesTest, WithoutATickEndsAtTheEntrysLastChangeAndLastsAtLeastASecond) {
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
    close(true);
    EXPECT_EQ(states->load().activeEntryId, std::nullopt);
    EXPECT_EQ(states->load().activeEntryDay, std::nullopt);
    EXPECT_EQ(states->load().lastTickDate, now);
}

TEST_F(CloseRunningEntriesTest, AFailedSaveIsLoggedReturnedAndNeverThrown) {
    const auto entry = runningEntry(addSeconds(now, -600));
    setLastTick(now);
    storage->failingSaveKeys.insert(storage->loadValues("com.quorvel.timeEntries.").front().first);
    std::exception_ptr failure;
    EXPECT_NO_THROW(failure = close());
    ASSERT_EQ(logger->errors.size(), 1u);
    EXPECT_EQ(logger->errors.front(),
              "Laufende Einträge konnten nicht geschlossen werden: encodingFailed");
    EXPECT_EQ(errorDescription(failure), "encodingFailed");
    EXPECT_EQ(endOf(entry), std::nullopt);
}

// The entries are what matters: a state that could not forget its closed entry is only logged.
TEST_F(CloseRunningEntriesTest, AStateThatCannotBeSavedLeavesNoEntryOpen) {
    const auto entry = runningEntry(addSeconds(now, -600));
    setLastTick(now);
    storage->failingSaveKeys.insert(std::string(kTrackingStateKey));
    EXPECT_EQ(close(), nullptr);
    EXPECT_EQ(endOf(entry), now);
    EXPECT_EQ(logger->errors.size(), 1u);
}

}  // namespace
}  // namespace quorvel
