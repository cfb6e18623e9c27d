#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "core/model/Project.h"
#include "core/storage/JsonCoding.h"
#include "core/storage/TimeEntryRepository.h"
#include "support/Dates.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

using test::at;

/// The decimal text of whole milliseconds since 2001 as a reader expects it: no trailing
/// zeros in the fraction, no fraction for whole seconds.
std::string decimalOf(std::int64_t referenceMilliseconds) {
    const std::int64_t magnitude =
        referenceMilliseconds < 0 ? -referenceMilliseconds : referenceMilliseconds;
    char text[64];
    std::snprintf(text, sizeof text, "%s%" PRId64 ".%03" PRId64,
                  referenceMilliseconds < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
    std::string result(text);
    while (result.back() == '0') {
        result.pop_back();
    }
    if (result.back() == '.') {
        result.pop_back();
    }
    return result;
}

std::int64_t referenceMillisecondsOf(Date date) {
    return *unixMilliseconds(date) - kReferenceDateUnixMilliseconds;
}

struct StampCase {
    const char* name;
    const char* utc;
    const char* text;
    friend void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }
};

class WholeMillisecondStamp : public ::testing::TestWithParam<StampCase> {
  protected:
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    TimeEntryRepository entries{storage};
};

// Written through a day record's JSON text and read back: the text is the plain decimal and
// the entry comes back equal, dates and all.
TEST_P(WholeMillisecondStamp, IsWrittenAsItsDecimalAndReadsBackExactly) {
    const Date stamp = at(GetParam().utc, "UTC");
    const TimeEntry entry{.id = Uuid::random(),
                          .projectId = Project::workTimeProjectId,
                          .day = stamp,
                          .startTime = stamp,
                          .endTime = stamp,
                          .source = TimeEntrySource::automatic,
                          .note = std::nullopt,
                          .updatedAt = stamp,
                          .deletedAt = stamp,
                          .workspaceId = Workspace::systemWorkspaceId};
    entries.save(entry);
    const std::string raw = storage->rawData(entries.key(stamp));
    for (const char* key : {"day", "startTime", "endTime", "updatedAt", "deletedAt"}) {
        EXPECT_NE(raw.find(std::string("\"") + key + "\":" + GetParam().text + ","),
                  std::string::npos)
            << key << " in " << raw;
    }
    EXPECT_EQ(entries.entriesIncludingDeleted(stamp), std::vector<TimeEntry>{entry});
    EXPECT_EQ(json::decodeDate(json::Json::parse(GetParam().text)), stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeMillisecondStamp,
    ::testing::Values(StampCase{"unix_epoch", "1970-01-01 00:00:00", "-978307200"},
                      StampCase{"unix_epoch_plus_1ms", "1970-01-01 00:00:00.001", "-978307199.999"},
                      StampCase{"before_reference", "2000-12-31 23:59:59.999", "-0.001"},
                      StampCase{"reference", "2001-01-01 00:00:00", "0"},
                      StampCase{"after_reference", "2001-01-01 00:00:00.001", "0.001"},
                      StampCase{"noisy_before", "2024-05-01 08:00:00.123", "736243200.123"},
                      StampCase{"hundredths", "2024-05-01 08:30:00.25", "736245000.25"},
                      StampCase{"late_2037", "2038-01-19 03:14:07.999", "1169176447.999"},
                      StampCase{"year_2099", "2099-07-14 12:34:56.789", "3109408496.789"},
                      StampCase{"last_of_2100", "2100-12-31 23:59:59.999", "3155673599.999"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every millisecond of one second in each of several years, and a stride across the whole of
// 1970 to 2100: the text is the decimal, and reading it gives back the same date.
TEST(StoredDates, EveryWholeMillisecondFrom1970To2100IsExact) {
    auto check = [](std::int64_t unixMilliseconds) {
        const Date date = dateFromUnixMilliseconds(unixMilliseconds);
        const std::string text = json::encodeDate(date).dump();
        const std::string expected = decimalOf(unixMilliseconds - kReferenceDateUnixMilliseconds);
        if (text != expected || json::decodeDate(json::Json::parse(text)) != date) {
            ADD_FAILURE() << unixMilliseconds << " ms written as " << text << ", expected "
                          << expected;
            return false;
        }
        return true;
    };
    for (const char* second : {"1970-01-01 00:00:00", "1999-12-31 23:59:59", "2024-05-01 10:00:00",
                               "2069-03-30 01:59:59", "2100-12-31 23:59:59"}) {
        const std::int64_t start = *unixMilliseconds(at(second, "UTC"));
        for (std::int64_t ms = 0; ms < 1000; ++ms) {
            ASSERT_TRUE(check(start + ms));
        }
    }
    const std::int64_t first = *unixMilliseconds(at("1970-01-01 00:00:00", "UTC"));
    const std::int64_t last = *unixMilliseconds(at("2100-12-31 23:59:59.999", "UTC"));
    // A stride that is no multiple of a second, so every fraction comes round.
    for (std::int64_t ms = first; ms <= last; ms += 9'876'543'211) {
        ASSERT_TRUE(check(ms));
    }
}

TEST(StoredDates, NoisyAndFinerStampsRead) {
    // What the earlier shift in floating point wrote reads as the millisecond it meant.
    EXPECT_EQ(json::decodeDate(json::Json::parse("736243200.1229999")),
              at("2024-05-01 08:00:00.123", "UTC"));
    EXPECT_EQ(referenceMillisecondsOf(json::decodeDate(json::Json::parse("736243200.1229999"))),
              736243200123);
    // A clock reading finer than a millisecond keeps its fraction.
    const Date fine = addSeconds(at("2024-05-01 08:00:00", "UTC"), 0.1234567);
    const Date back = json::decodeDate(json::Json::parse(json::encodeDate(fine).dump()));
    EXPECT_NEAR(secondsBetween(fine, back), 0.0, 1e-6);
    EXPECT_EQ(unixMilliseconds(back), std::nullopt);
}

}  // namespace
}  // namespace quorvel
