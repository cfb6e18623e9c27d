/*
 * Checks how a work day turns its time entries into seconds worked and into the duration of the
 * active entry. Each test builds a day from its start and a list of entries, then asks for
 * durations at a given now with the Berlin calendar. Entries are clipped to the day, running ones
 * are measured up to now, and overlaps count once. The expected values are in seconds.
 */
#include <gtest/gtest.h>

#include "core/model/Project.h"
#include "core/model/WorkDay.h"
#include "support/Dates.h"

namespace quorvel {
namespace {

using test::at;

// Builds an automatic entry by position, so the order of the arguments must follow the fields of
// TimeEntry. The start fills three date fields; a test whose entry belongs to a day with another
// start has to set that field afterwards. An empty end means the entry is still running.
TimeEntry entry(Date start, std::optional<Date> end, Uuid project = Project::workTimeProjectId) {
    return TimeEntry{Uuid::random(),
                     project,
                     start,
                     start,
                     end,
                     TimeEntrySource::automatic,
                     std::nullopt,
                     start,
                     std::nullopt,
                     Workspace::systemWorkspaceId};
}

// The daylight saving test expects 23 and 25 hour days, so the default time zone has to follow
// Berlin's rules.
const Calendar& berlin() {
    return defaultTimeZone();
}

TEST(WorkDay, RunningEntryFromYesterdayCountsFromDayStart) {
    // The entry has run for 90 minutes by 01:00, but the 30 minutes before midnight belong to the
    // previous day, which leaves 3600 seconds.
    WorkDay day{at("2024-05-02 00:00:00"), {entry(at("2024-05-01 23:30:00"), std::nullopt)}};
    const Date now = at("2024-05-02 01:00:00");
    EXPECT_DOUBLE_EQ(day.activeEntryDuration(now, berlin()), 3600);
    EXPECT_DOUBLE_EQ(day.totalWorkedDuration(now, berlin()), 3600);
}

TEST(WorkDay, EntryIsCutAtNextDayStart) {
    WorkDay day{at("2024-05-01 00:00:00"),
                {entry(at("2024-05-01 23:00:00"), at("2024-05-02 01:00:00"))}};
    EXPECT_DOUBLE_EQ(day.totalWorkedDuration(at("2024-05-02 02:00:00"), berlin()), 3600);
}

// One set of closed spans and the seconds they should add up to. PrintTo makes a failure show the
// case name instead of the raw bytes of the struct.
struct MergeCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> spans;
    double expected;
    friend void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }
};

class WorkDayMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(WorkDayMerge, OverlapsCountOnce) {
    WorkDay day{at("2024-05-01 00:00:00"), {}};
    for (auto [start, end] : GetParam().spans) {
        day.entries.push_back(entry(at(start), at(end)));
    }
    // Now lies after the end of each span in the table, so the result depends on merging alone.
    EXPECT_DOUBLE_EQ(day.totalWorkedDuration(at("2024-05-01 23:00:00"), berlin()),
                     GetParam().expected);
}

// The nested case lists the short span first: 12 to 13 lies within 8 to 14, so the answer is 6
// hours, where a plain sum would give 7. The names become part of the test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkDayMerge,
    ::testing::Values(MergeCase{"overlapping",
                                {{"2024-05-01 09:00:00", "2024-05-01 10:00:00"},
                                 {"2024-05-01 09:30:00", "2024-05-01 11:00:00"}},
                                7200},
                      MergeCase{"touching",
                                {{"2024-05-01 09:00:00", "2024-05-01 10:00:00"},
                                 {"2024-05-01 10:00:00", "2024-05-01 11:00:00"}},
                                7200},
                      MergeCase{"nested_unsorted",
                                {{"2024-05-01 12:00:00", "2024-05-01 13:00:00"},
                                 {"2024-05-01 08:00:00", "2024-05-01 14:00:00"}},
                                6 * 3600},
                      MergeCase{"empty", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkDay, PauseCountsForActiveDurationButNotTotal) {
    WorkDay day{at("2024-05-01 00:00:00"),
                {entry(at("2024-05-01 12:00:00"), std::nullopt, Project::pauseProjectId)}};
    const Date now = at("2024-05-01 12:10:00");
    EXPECT_DOUBLE_EQ(day.totalWorkedDuration(now, berlin()), 0);
    EXPECT_DOUBLE_EQ(day.activeEntryDuration(now, berlin()), 600);
}

TEST(WorkDay, ActiveEntryIsFirstRunningInListOrder) {
    WorkDay idle{at("2024-05-01 00:00:00"),
                 {entry(at("2024-05-01 08:00:00"), at("2024-05-01 09:00:00"))}};
    EXPECT_DOUBLE_EQ(idle.activeEntryDuration(at("2024-05-01 10:00:00"), berlin()), 0);

    // The first entry starts later than the second, so 3600 seconds proves that list order
    // decides; picking the earliest start would give 7200.
    auto first = entry(at("2024-05-01 09:00:00"), std::nullopt);
    auto second = entry(at("2024-05-01 08:00:00"), std::nullopt);
    WorkDay two{at("2024-05-01 00:00:00"), {first, second}};
    EXPECT_EQ(two.activeEntry()->id, first.id);
    EXPECT_DOUBLE_EQ(two.activeEntryDuration(at("2024-05-01 10:00:00"), berlin()), 3600);
}

TEST(WorkDay, RunningEntryStartingInTheFutureContributesNothing) {
    WorkDay day{at("2024-05-01 00:00:00"), {entry(at("2024-05-01 12:00:00"), std::nullopt)}};
    const Date now = at("2024-05-01 11:00:00");
    EXPECT_DOUBLE_EQ(day.activeEntryDuration(now, berlin()), 0);
    EXPECT_DOUBLE_EQ(day.totalWorkedDuration(now, berlin()), 0);
}

TEST(WorkDay, DaylightSavingDaysEndAtTheCalendarsNextDay) {
    // 2024-03-31 has 23 hours in Berlin, 2024-10-27 has 25.
    WorkDay spring{at("2024-03-31 00:00:00"), {entry(at("2024-03-31 00:00:00"), std::nullopt)}};
    // Now is two days after the day began, so the running entry is cut at the day's end. A fixed
    // day of 86400 seconds would fail here and in the autumn case.
    EXPECT_DOUBLE_EQ(spring.totalWorkedDuration(at("2024-04-02 00:00:00"), berlin()), 23 * 3600);
    WorkDay autumn{at("2024-10-27 00:00:00"), {entry(at("2024-10-27 00:00:00"), std::nullopt)}};
    EXPECT_DOUBLE_EQ(autumn.totalWorkedDuration(at("2024-10-29 00:00:00"), berlin()), 25 * 3600);
}

TEST(WorkDay, DayOfAnotherZoneEndsOneCalendarDayLater) {
    // A New York day measured with the Berlin calendar: it runs from 06:00 to 06:00 Berlin time,
    // not to the Berlin midnight in between.
    const Date nyMidnight = at("2024-05-01 00:00:00", "America/New_York");
    // 17:00 in New York is 23:00 in Berlin, and now is 02:00 Berlin time. Cutting at the Berlin
    // midnight would leave one hour instead of three.
    WorkDay day{nyMidnight, {entry(at("2024-05-01 17:00:00", "America/New_York"), std::nullopt)}};
    // The helper put the entry's start here; the entry has to carry the New York midnight as its
    // day.
    day.entries[0].day = nyMidnight;
    const Date now = at("2024-05-01 20:00:00", "America/New_York");
    EXPECT_DOUBLE_EQ(day.activeEntryDuration(now, berlin()), 3 * 3600);
    EXPECT_DOUBLE_EQ(day.totalWorkedDuration(now, berlin()), 3 * 3600);
    EXPECT_EQ(referenceSeconds(*berlin().nextDayStart(nyMidnight)),
              referenceSeconds(at("2024-05-02 00:00:00", "America/New_York")));
}

}  // namespace
}  // namespace quorvel
