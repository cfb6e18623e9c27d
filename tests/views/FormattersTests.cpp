/*
 * Checks the duration formatters against a table of seconds and expected texts, and the clock
 * formatter against one instant shown in two time zones. The clock tests change the process's TZ
 * variable, so their fixture saves it before each test and writes it back afterwards.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <ctime>
#include <limits>

#include "formatting/Formatters.h"
#include "support/Dates.h"

namespace quorvel {
namespace {

struct DurationCase {
    double seconds;
    const char* hoursMinutes;
    const char* secondsPart;
    const char* compact;
};

// GoogleTest finds this by argument type and names a failing case by its seconds; otherwise it
// would print the struct's raw bytes.
void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << c.seconds;
}

class DurationFormattersTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationFormattersTest, CutFractionsAndNeverWrapHours) {
    const auto& c = GetParam();
    EXPECT_EQ(formatHoursMinutes(c.seconds), c.hoursMinutes);
    EXPECT_EQ(formatSecondsPart(c.seconds), c.secondsPart);
    EXPECT_EQ(formatCompactDuration(c.seconds), c.compact);
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, DurationFormattersTest,
    ::testing::Values(
        DurationCase{0, "00:00", "00", "0m"}, DurationCase{7, "00:00", "07", "0m"},
        DurationCase{59, "00:00", "59", "0m"}, DurationCase{59.999, "00:00", "59", "0m"},
        DurationCase{60, "00:01", "00", "1m"}, DurationCase{119.9, "00:01", "59", "1m"},
        DurationCase{3599, "00:59", "59", "59m"}, DurationCase{3600, "01:00", "00", "1h 0m"},
        DurationCase{3661, "01:01", "01", "1h 1m"}, DurationCase{5400, "01:30", "00", "1h 30m"},
        DurationCase{10 * 3600 + 20 * 60 + 30, "10:20", "30", "10h 20m"},
        DurationCase{100 * 3600, "100:00", "00", "100h 0m"},
        // No whole-second reading: shown as nothing worked.
        DurationCase{std::nan(""), "00:00", "00", "0m"},
        DurationCase{kInfinity, "00:00", "00", "0m"}, DurationCase{-kInfinity, "00:00", "00", "0m"},
        DurationCase{-5, "00:00", "00", "0m"}, DurationCase{-0.5, "00:00", "00", "0m"},
        // Beyond 64 bits: the largest count of seconds there is.
        DurationCase{1e30, "2562047788015215:30", "07", "2562047788015215h 30m"}));

class ClockTimeTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = qgetenv("TZ"); }
    void TearDown() override {
        qputenv("TZ", saved_);
        tzset();
    }
    static void useZone(const char* zone) {
        qputenv("TZ", zone);
        // Makes the C library read the changed variable again.
        tzset();
    }

  private:
    QByteArray saved_;
};

TEST_F(ClockTimeTest, ShowsHoursAndMinutesInTheSystemZone) {
    // Berlin is one hour ahead of UTC on this March date, before summer time starts, so 21:05
    // there is 20:05 in UTC. The 59.9 seconds show that the minute is cut, not rounded up to
    // 21:06.
    const Date evening = test::at("2024-03-12 21:05:59.9", "Europe/Berlin");
    useZone("Europe/Berlin");
    EXPECT_EQ(formatClockTime(evening, QLocale(QLocale::German)), "21:05");
    // A locale that customarily uses a 12-hour clock still gets 24-hour text.
    EXPECT_EQ(formatClockTime(evening, QLocale(QLocale::English, QLocale::UnitedStates)), "21:05");
    useZone("UTC");
    EXPECT_EQ(formatClockTime(evening, QLocale::c()), "20:05");
    EXPECT_EQ(formatClockTime(test::at("2024-03-12 09:00:00", "UTC"), QLocale::c()), "09:00");
}

}  // namespace
}  // namespace quorvel
