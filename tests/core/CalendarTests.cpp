#include <date/tz.h>
#include <gtest/gtest.h>

#include <vector>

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

// Answers about a day are kept between calls while the day lasts; a walk to and fro across DST
// changes, a midnight repeated or skipped and a switch of zone must still give the zone's own
// answer for every instant, whatever was asked before it.
TEST(Calendar, KeptDayAnswersMatchTheZoneAcrossDstChangesAndZoneSwitches) {
    struct Stretch {
        const char* zone;
        const char* from;  // local, in the zone
        int hours;
    };
    const Stretch stretches[] = {
        {"Europe/Berlin", "2024-03-30 20:00:00", 32},
        {"Europe/Berlin", "2024-10-26 20:00:00", 32},
        // Asunción turned its clocks back from midnight to 23:00: an hour of the 23rd twice.
        {"America/Asuncion", "2024-03-23 20:00:00", 32},
        {"Asia/Beirut", "2024-03-30 20:00:00", 32},
        {"America/New_York", "2024-11-02 20:00:00", 32},
    };
    std::vector<Calendar> owned;
    owned.reserve(std::size(stretches));
    for (const auto& stretch : stretches) {
        owned.push_back(*Calendar::withTimeZone(stretch.zone));
    }
    for (const auto& stretch : stretches) {
        std::vector<Date> instants;
        const Date from = at(stretch.from, stretch.zone);
        for (int minute = 0; minute <= stretch.hours * 60; minute += 10) {
            instants.push_back(addSeconds(from, minute * 60.0));
            // A tick's pair: just before and just after each step, as transitions fall on one.
            instants.push_back(addSeconds(from, minute * 60.0 - 1));
        }
        std::vector<Date> walk = instants;
        walk.insert(walk.end(), instants.rbegin(), instants.rend());
        Date previous = walk.front();
        for (const Date instant : walk) {
            // Every zone in turn at this instant, as a workspace's zone change would ask.
            for (const Calendar& calendar : owned) {
                const auto* zone = date::locate_zone(calendar.timeZoneIdentifier());
                const auto local =
                    zone->to_local(std::chrono::floor<std::chrono::microseconds>(instant));
                const auto day = std::chrono::floor<date::days>(local);
                const Date start = std::chrono::time_point_cast<Seconds>(
                    zone->to_sys(date::local_seconds{day}, date::choose::earliest));
                const Date next = std::chrono::time_point_cast<Seconds>(
                    zone->to_sys(date::local_seconds{day + date::days{1}}, date::choose::earliest));
                const auto previousDay = std::chrono::floor<date::days>(
                    zone->to_local(std::chrono::floor<std::chrono::microseconds>(previous)));
                SCOPED_TRACE(calendar.timeZoneIdentifier() + " at " +
                             std::to_string(referenceSeconds(instant)));
                EXPECT_EQ(calendar.dayText(instant), date::format("%F", day));
                EXPECT_EQ(referenceSeconds(calendar.startOfDay(instant)), referenceSeconds(start));
                EXPECT_EQ(referenceSeconds(*calendar.nextDayStart(calendar.startOfDay(instant))),
                          referenceSeconds(next));
                EXPECT_EQ(calendar.isDateInSameDay(previous, instant), previousDay == day);
            }
            previous = instant;
        }
    }
}

TEST(Calendar, UnknownZoneHasNoCalendar) {
    EXPECT_FALSE(Calendar::withTimeZone("Mars/Olympus").has_value());
    EXPECT_FALSE(Calendar::withTimeZone("").has_value());
    EXPECT_EQ(defaultTimeZone().timeZoneIdentifier(), "Europe/Berlin");
}

}  // namespace
}  // namespace quorvel
