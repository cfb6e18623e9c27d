/*
 * Pins down the text forms exchanged with the backend: ISO instants, calendar days, and the JSON
 * rows of time entries, projects and workspaces. Several spellings are accepted on reading, but
 * writing uses one form, with upper-case ids and UTC milliseconds. A row goes from JSON to a DTO
 * and from there to a domain object, and the tests check which of the two steps reports a fault. A
 * day is only a date in the row, so converting an entry also takes a calendar with its time zone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/BackendError.h"
#include "cloud/CalendarDayMappingError.h"
#include "cloud/IsoDate.h"
#include "cloud/ProjectRemoteDTO.h"
#include "cloud/TimeEntryRemoteDTO.h"
#include "cloud/WorkspaceRemoteDTO.h"

namespace quorvel {
namespace {

using nlohmann::json;

// For valid literals only: the optional is dereferenced unchecked, so text that should be refused
// has to go to parseIsoDate directly.
Date utc(const std::string& text) {
    return *parseIsoDate(text);
}

Calendar zone(const std::string& id) {
    return *Calendar::withTimeZone(id);
}

struct IsoCase {
    const char* text;
    std::optional<double> unixSeconds;
};

TEST(IsoDate, ReadsTheFormsServersSend) {
    // 11:30 at +01:30, 05:00 at -0500 and 12:00 at +02 are all 10:00 UTC, hence the same number. A
    // time without an offset is refused, not taken as UTC. A fraction of nine digits passes and
    // one of ten does not, and February 30 is not rolled into March.
    const IsoCase cases[] = {
        {"2026-12-16T10:00:00+00:00", 1797415200.0},
        {"2026-12-16T10:00:00.12+00:00", 1797415200.12},
        {"2026-12-16T10:00:00.123457+00:00", 1797415200.123457},
        {"2026-12-16T10:00:00.123456789Z", 1797415200.123456789},
        {"2026-12-16T10:00:00Z", 1797415200.0},
        {"2026-12-16T11:30:00+01:30", 1797415200.0},
        {"2026-12-16T05:00:00-0500", 1797415200.0},
        {"2026-12-16T12:00:00+02", 1797415200.0},
        {"2026-12-16T10:00:00", std::nullopt},
        {"2026-12-16 10:00:00Z", std::nullopt},
        {"2026-12-16T10:00:00.Z", std::nullopt},
        {"2026-12-16T10:00:00.1234567891Z", std::nullopt},
        {"2026-02-30T10:00:00Z", std::nullopt},
        {"2026-12-16T24:00:00Z", std::nullopt},
        {"2026-12-16T10:00:00+00:00x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIsoDate(c.text);
        // Has to end the test on a mismatch: the code below dereferences the expected value, which
        // is empty for text that should have been refused.
        ASSERT_EQ(parsed.has_value(), c.unixSeconds.has_value());
        if (parsed) {
            // Doubles of this size are about 0.00000024 apart, so a nine-digit fraction cannot be
            // held exactly and needs a tolerance.
            EXPECT_NEAR(parsed->time_since_epoch().count(), *c.unixSeconds, 1e-6);
        }
    }
}

// The offset is applied before writing, so 09:08 at +02:00 becomes 07:08. The fraction has three
// digits even for a whole second, which ends in .000.
TEST(IsoDate, WritesUtcWithMillisecondsAndNamesBadTextInItsError) {
    EXPECT_EQ(formatIsoDate(utc("2024-05-06T09:08:09.1234+02:00")), "2024-05-06T07:08:09.123Z");
    EXPECT_EQ(formatIsoDate(utc("2024-05-06T07:08:09Z")), "2024-05-06T07:08:09.000Z");
    // Binary fractions must not turn .123 into .122.
    EXPECT_EQ(formatIsoDate(dateFromUnixSeconds(1715000000.123)), "2024-05-06T12:53:20.123Z");
    try {
        // Where parseIsoDate returns an empty optional, this one throws and puts the refused text
        // in the message.
        decodeIsoDate("yesterday");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "Invalid date format: yesterday");
    }
}

struct FormatCase {
    const char* instant;
    const char* zone;
    const char* day;
};

TEST(DayText, FormatsTheCalendarDayOfTheZone) {
    // Several rows sit next to a local midnight. Berlin is at +02:00 on the evening of March 30,
    // so 22:30 UTC is already 00:30 on the 31st. By the end of October 26 it is back at +01:00,
    // and the day changes at 23:00 UTC. The last row shows that the year is padded to four digits.
    const FormatCase cases[] = {
        {"2025-03-30T22:30:00Z", "Europe/Berlin", "2025-03-31"},
        {"2025-03-30T22:30:00Z", "Etc/UTC", "2025-03-30"},
        {"2025-03-30T00:59:59Z", "Europe/Berlin", "2025-03-30"},  // before the spring gap
        {"2025-10-26T22:59:59Z", "Europe/Berlin", "2025-10-26"},  // the 25-hour day's end
        {"2025-10-26T23:00:00Z", "Europe/Berlin", "2025-10-27"},
        {"2025-03-09T04:59:59Z", "America/New_York", "2025-03-08"},
        {"2025-03-09T05:00:00Z", "America/New_York", "2025-03-09"},
        {"2025-01-01T10:59:59Z", "Pacific/Auckland", "2025-01-01"},
        {"2025-01-01T11:00:00Z", "Pacific/Auckland", "2025-01-02"},
        {"0999-06-01T12:00:00Z", "Etc/UTC", "0999-06-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.instant) + " " + c.zone);
        EXPECT_EQ(TimeEntryRemoteDTO::formatDay(utc(c.instant), zone(c.zone)), c.day);
    }
}

struct ParseCase {
    const char* text;
    const char* zone;
    std::optional<const char*> start;
};

TEST(DayText, ParsesToTheStartOfThatDayOrNothing) {
    // A part may lack its leading zero or carry one plus sign, but two signs, spaces and letters
    // are refused, as is anything but three parts. Dates that do not exist give nothing instead of
    // moving to the next month, and so does a year too long for an integer. Berlin's March 30
    // starts at +01:00, 23:00 UTC the day before, and March 31 at +02:00, 22:00 UTC.
    const ParseCase cases[] = {
        {"2025-03-07", "Europe/Berlin", "2025-03-06T23:00:00Z"},
        {"2025-3-7", "Europe/Berlin", "2025-03-06T23:00:00Z"},
        {"+2025-03-07", "Europe/Berlin", "2025-03-06T23:00:00Z"},
        {"2025-+03-+07", "Etc/UTC", "2025-03-07T00:00:00Z"},
        {"2025-03-30", "Europe/Berlin", "2025-03-29T23:00:00Z"},  // a 23-hour day
        {"2025-03-31", "Europe/Berlin", "2025-03-30T22:00:00Z"},
        {"2025-10-26", "Europe/Berlin", "2025-10-25T22:00:00Z"},  // a 25-hour day
        {"2025-03-09", "America/New_York", "2025-03-09T05:00:00Z"},
        // Midnight does not exist on this day in Santiago: the day starts at 01:00.
        {"2024-09-08", "America/Santiago", "2024-09-08T04:00:00Z"},
        {"2024-02-29", "Etc/UTC", "2024-02-29T00:00:00Z"},
        {"2025-02-29", "Etc/UTC", std::nullopt},
        {"2025-02-30", "Europe/Berlin", std::nullopt},
        {"2025-13-01", "Europe/Berlin", std::nullopt},
        {"2025-00-01", "Europe/Berlin", std::nullopt},
        {"2025-03", "Europe/Berlin", std::nullopt},
        {"2025-03-07-01", "Europe/Berlin", std::nullopt},
        {"2025--07", "Europe/Berlin", std::nullopt},
        {"2025-03-x", "Europe/Berlin", std::nullopt},
        {" 2025-03-07", "Europe/Berlin", std::nullopt},
        {"2025-03-07 ", "Europe/Berlin", std::nullopt},
        {"2025-++03-07", "Europe/Berlin", std::nullopt},
        {"2025-+-03-07", "Europe/Berlin", std::nullopt},
        {"99999999999999999999-01-01", "Europe/Berlin", std::nullopt},
        {"", "Europe/Berlin", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.zone);
        const auto parsed = TimeEntryRemoteDTO::parseDay(c.text, zone(c.zone));
        ASSERT_EQ(parsed.has_value(), c.start.has_value());
        if (parsed) {
            EXPECT_EQ(formatIsoDate(*parsed), formatIsoDate(utc(*c.start)));
        }
    }
}

json entryRow() {
    return {{"id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
            {"user_id", "0a1b2c3d-0000-4000-8000-000000000001"},
            {"project_id", "00000000-0000-0000-0000-000000000001"},
            {"day", "2026-12-16"},
            {"start_time", "2026-12-16T08:00:00+00:00"},
            {"end_time", "2026-12-16T09:30:00.5+00:00"},
            {"source", "manual"},
            {"note", "Standup"},
            {"updated_at", "2026-12-16T09:30:00.123456+00:00"},
            {"deleted_at", nullptr},
            {"workspace_id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}};
}

TEST(TimeEntryRow, ReadsLowerCaseIdsNullsAndOffsetsAndWritesUpperCaseMilliseconds) {
    const auto dto = TimeEntryRemoteDTO::fromJson(entryRow());
    EXPECT_EQ(dto.id.uuidString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_FALSE(dto.deletedAt.has_value());
    const json written = dto.toJson();
    EXPECT_EQ(written["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(written["workspace_id"], "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    EXPECT_EQ(written["end_time"], "2026-12-16T09:30:00.500Z");
    // The microseconds .123456 are cut to .123, so a row that is read and written back loses
    // precision.
    EXPECT_EQ(written["updated_at"], "2026-12-16T09:30:00.123Z");
    EXPECT_FALSE(written.contains("deleted_at"));

    const TimeEntry entry = dto.toEntry(zone("Europe/Berlin"));
    EXPECT_EQ(entry.source, TimeEntrySource::manual);
    // Midnight in Berlin in December is 23:00 UTC on the day before.
    EXPECT_EQ(formatIsoDate(entry.day), "2026-12-15T23:00:00.000Z");
}

TEST(TimeEntryRow, RunningEntriesHaveNoEndColumnEitherWay) {
    json row = entryRow();
    row.erase("end_time");
    row.erase("note");
    // The match is case-sensitive: this spelling is not "manual", and it falls back to automatic
    // instead of failing the row.
    row["source"] = "Manual";
    const auto missing = TimeEntryRemoteDTO::fromJson(row);
    row["end_time"] = nullptr;
    const auto null = TimeEntryRemoteDTO::fromJson(row);
    // A missing key and an explicit null must give the same running entry, and both are written by
    // leaving the key out.
    for (const auto& dto : {missing, null}) {
        EXPECT_TRUE(dto.toEntry(zone("Etc/UTC")).isRunning());
        EXPECT_EQ(dto.toEntry(zone("Etc/UTC")).source, TimeEntrySource::automatic);
        EXPECT_FALSE(dto.toJson().contains("end_time"));
        EXPECT_FALSE(dto.toJson().contains("note"));
    }
}

TEST(TimeEntryRow, ABadDayFailsOnlyTheConversionAndABadRequiredColumnTheRow) {
    json row = entryRow();
    row["day"] = "2024-02-30";
    // fromJson keeps the day as text, so the impossible date passes here. It is parsed only in
    // toEntry, where the zone is known.
    const auto dto = TimeEntryRemoteDTO::fromJson(row);
    try {
        dto.toEntry(zone("Europe/Berlin"));
        FAIL();
    } catch (const CalendarDayMappingError& error) {
        EXPECT_EQ(error.text(), "2024-02-30");
        EXPECT_STREQ(error.what(), "invalidDate(\"2024-02-30\")");
    }
    // end_time, note and deleted_at are not in this list because they may be null.
    for (const char* column : {"id", "user_id", "project_id", "day", "start_time", "source",
                               "updated_at", "workspace_id"}) {
        SCOPED_TRACE(column);
        json broken = entryRow();
        broken[column] = nullptr;
        EXPECT_THROW(TimeEntryRemoteDTO::fromJson(broken), DecodingError);
    }
    json badDate = entryRow();
    // An optional column may be null or absent but not malformed; otherwise bad text would turn a
    // finished entry into a running one.
    badDate["end_time"] = "soon";
    EXPECT_THROW(TimeEntryRemoteDTO::fromJson(badDate), DecodingError);
}

TEST(TimeEntryRow, MapsAnEntryToItsWorkspaceDay) {
    const TimeEntry entry{
        .id = Uuid::random(),
        .projectId = Uuid::random(),
        .day = utc("2025-03-30T22:00:00Z"),
        .startTime = utc("2025-03-31T07:00:00Z"),
        .endTime = std::nullopt,
        .source = TimeEntrySource::automatic,
        .note = std::nullopt,
        .updatedAt = utc("2025-03-31T07:00:00Z"),
        .deletedAt = std::nullopt,
        .workspaceId = Uuid::random(),
    };
    const Uuid user = Uuid::random();
    const auto dto = TimeEntryRemoteDTO::fromEntry(entry, user, zone("Europe/Berlin"));
    EXPECT_EQ(dto.day, "2025-03-31");
    EXPECT_EQ(dto.source, "automatic");
    EXPECT_EQ(dto.userId, user);
    // Holds only because day is exactly a midnight in the same zone: the row keeps just the date,
    // and toEntry rebuilds the start of that day.
    EXPECT_EQ(dto.toEntry(zone("Europe/Berlin")), entry);
    EXPECT_EQ(TimeEntryRemoteDTO::fromEntry(entry, user, zone("America/New_York")).day,
              "2025-03-30");
}

json projectRow() {
    return {{"id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
            {"user_id", "0a1b2c3d-0000-4000-8000-000000000001"},
            {"name", "Kunde A"},
            {"color_hex", "FF8800"},
            {"is_default", false},
            {"is_archived", true},
            {"customer", ""},
            {"notes", "n"},
            {"updated_at", "2026-12-16T10:00:00+00:00"},
            {"workspace_id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}};
}

TEST(ProjectRow, EveryColumnIsRequiredAndWritten) {
    const auto dto = ProjectRemoteDTO::fromJson(projectRow());
    EXPECT_TRUE(dto.isArchived);
    const json written = dto.toJson();
    EXPECT_EQ(written.size(), 10u);
    EXPECT_EQ(written["user_id"], "0A1B2C3D-0000-4000-8000-000000000001");
    EXPECT_EQ(written["updated_at"], "2026-12-16T10:00:00.000Z");
    const json editable = dto.editableFieldsJson();
    // The ten columns less the four checked below, which an update must not send.
    EXPECT_EQ(editable.size(), 6u);
    for (const char* fixed : {"id", "user_id", "is_default", "workspace_id"}) {
        EXPECT_FALSE(editable.contains(fixed)) << fixed;
    }
    // Needs a name, because items() refers to the object it is called on and would outlive a
    // temporary. The loop body changes other copies, so the iteration is not disturbed.
    const json full = projectRow();
    for (const auto& [column, value] : full.items()) {
        SCOPED_TRACE(column);
        json broken = projectRow();
        // Null and missing are tried separately, since neither may be replaced by a default.
        broken[column] = nullptr;
        EXPECT_THROW(ProjectRemoteDTO::fromJson(broken), DecodingError);
        broken.erase(column);
        EXPECT_THROW(ProjectRemoteDTO::fromJson(broken), DecodingError);
    }
    // The user id is passed in beside the project, and the rows are equal only if it is the same
    // one.
    EXPECT_EQ(ProjectRemoteDTO::fromProject(dto.toProject(), dto.userId), dto);
}

TEST(WorkspaceRow, TypeIsExactAndTheZoneFallsBackToBerlin) {
    const json base = {{"id", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},
                       {"name", "Privat"},
                       {"workspace_type", "PERSONAL"}};
    EXPECT_EQ(WorkspaceRemoteDTO::fromJson(base).timezone, "Europe/Berlin");
    json null = base;
    null["timezone"] = nullptr;
    EXPECT_EQ(WorkspaceRemoteDTO::fromJson(null).timezone, "Europe/Berlin");
    json unknown = base;
    // The fallback covers a missing or null zone only. An unknown name is kept as it stands, so it
    // is not checked at this step.
    unknown["timezone"] = "Mars/Olympus";
    EXPECT_EQ(WorkspaceRemoteDTO::fromJson(unknown).timezone, "Mars/Olympus");
    EXPECT_EQ(WorkspaceRemoteDTO::fromJson(base).toWorkspace().workspaceType,
              WorkspaceType::personal);
    json lower = base;
    // fromJson accepts any spelling of the type it is given here; toWorkspace then turns the
    // lower-case one into organization without an error.
    lower["workspace_type"] = "personal";
    EXPECT_EQ(WorkspaceRemoteDTO::fromJson(lower).toWorkspace().workspaceType,
              WorkspaceType::organization);
    json typeless = base;
    // An absent type, unlike an unrecognised one, already fails the row when it is read.
    typeless.erase("workspace_type");
    EXPECT_THROW(WorkspaceRemoteDTO::fromJson(typeless), DecodingError);
}

}  // namespace
}  // namespace quorvel
