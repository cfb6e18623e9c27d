#include <gtest/gtest.h>

#include "core/model/Calendar.h"
#include "support/Dates.h"

namespace quorvel {
namespace {

using test::at;

struct DayBoundsCase {
    const char* name;
    const char* zone;
    const char* date;  // local, in the zone
    const char* start;
    const char* next;
    friend void PrintTo(const DayBoundsCase& c, std::ostream* os) { *os << c.name; }
};

class DayBounds : public ::testing::TestWithParam<DayBoundsCase> {};

TEST_P(DayBounds, FollowTheZonesCalendar) {
    const auto& c = GetParam();
    auto calendar = Calendar::withTimeZone(c.zone);
    ASSERT_TRUE(calendar.has_value());
    const Date start = calendar->startOfDay(at(c.date, c.zone));
    EXPECT_EQ(referenceSeconds(start), referenceSeconds(at(c.start, c.zone)));
    auto next = calendar->nextDayStart(start);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(referenceSeconds(*next), referenceSeconds(at(c.next, c.zone)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DayBounds,
    ::testing::Values(
        DayBoundsCase{"berlin", "Europe/Berlin", "2024-05-01 12:00:00", "2024-05-01 00:00:00",
                      "2024-05-02 00:00:00"},
        DayBoundsCase{"berlin_23_hours", "Europe/Berlin", "2024-03-31 12:00:00",
                      "2024-03-31 00:00:00", "2024-04-01 00:00:00"},
        DayBoundsCase{"berlin_25_hours", "Europe/Berlin", "2024-10-27 23:59:59",
                      "2024-10-27 00:00:00", "2024-10-28 00:00:00"},
        // Beirut skips its midnight in spring: the day starts at 01:00 and lasts 23 hours.
        DayBoundsCase{"beirut_skipped_midnight", "Asia/Beirut", "2024-03-31 12:00:00",
                      "2024-03-31 01:00:00", "2024-04-01 00:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Calendar, NextDayOfAnotherInstantKeepsItsWallClockTime) {
    const Calendar& berlin = defaultTimeZone();
    EXPECT_EQ(referenceSeconds(*berlin.nextDayStart(at("2024-05-01 06:00:00"))),
              referenceSeconds(at("2024-05-02 06:00:00")));
    // 02:30 does not exist on 2024-03-31: it moves forward by the hour skipped.
    EXPECT_EQ(referenceSeconds(*berlin.nextDayStart(at("2024-03-30 02:30:00"))),
              referenceSeconds(at("2024-03-31 03:30:00")));
}

TEST(Calendar, UnknownZoneHasNoCalendar) {
    EXPECT_FALSE(Calendar::withTimeZone("Mars/Olympus").has_value());
    EXPECT_FALSE(Calendar::withTimeZone("").has_value());
    EXPECT_EQ(defaultTimeZone().timeZoneIdentifier(), "Europe/Berlin");
}

}  // namespace
}  // namespace quorvel
