/*
 * Pins the stored JSON of time entries, the tracking state and the workspace list, in both
 * directions. The repositories share one in-memory storage, so a test can save through a
 * repository and compare the raw bytes, or plant raw bytes and read them through a repository.
 * Parameterised suites cover which odd or absent fields fall back to defaults and which damage
 * makes a read fail. The failure tests also compare the bytes afterwards, because a save has to
 * decode the day's existing list before it can write a new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "core/model/Project.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "support/Dates.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

using test::at;

const Uuid kEntryId = Uuid::fromLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
const Uuid kProjectId = Uuid::fromLiteral("9b2f6c1e-0d4a-4c55-8e7b-1a2b3c4d5e6f");
const Uuid kWorkspaceId = Uuid::fromLiteral("c56a4180-65aa-42ec-a945-5fd21dec0538");
// One record holds one local day. The test dates run two hours ahead of UTC: 736207200 s is 8520
// days and 22 hours after 2001-01-01, which is 2024-04-30 22:00 UTC, yet the key carries the local
// date 2024-05-01.
const std::string kDayKey = "com.quorvel.timeEntries.2024-05-01";

class StoredRecords : public ::testing::Test {
  protected:
    // Must stay above the repositories: members are initialised in declaration order, and each
    // repository is built from this pointer. Googletest creates a new fixture for each test, so no
    // bytes carry over.
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    TimeEntryRepository entries{storage};
    TrackingStateRepository states{storage};
    WorkspaceRepository workspaces{storage};

    // Base value that the tests alter field by field: a closed 90-minute entry with note and
    // deletedAt empty. The initialiser is positional, so a change to the field order of TimeEntry
    // has to be repeated here.
    TimeEntry closedEntry() const {
        return TimeEntry{kEntryId,
                         Project::workTimeProjectId,
                         at("2024-05-01 00:00:00"),
                         at("2024-05-01 09:00:00"),
                         at("2024-05-01 10:30:00"),
                         TimeEntrySource::automatic,
                         std::nullopt,
                         at("2024-05-01 10:30:00"),
                         std::nullopt,
                         Workspace::systemWorkspaceId};
    }
};

// Keys come out in name order; dates are seconds since 2001-01-01 UTC.
TEST_F(StoredRecords, ClosedEntryIsWrittenByteForByte) {
    entries.save(closedEntry());
    // Counted from the day at 736207200, the start is 32400 s later (9 h) and the end 37800 s
    // later (10.5 h). Ids go out in upper case although the literals are lower case, whole seconds
    // have no decimal point, and the empty note and deletedAt leave no key.
    EXPECT_EQ(
        storage->rawData(kDayKey),
        R"([{"day":736207200,"endTime":736245000,"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)"
        R"("projectId":"00000000-0000-0000-0000-000000000001","source":"automatic",)"
        R"("startTime":736239600,"updatedAt":736245000,)"
        R"("workspaceId":"00000000-0000-0000-0000-000000000000"}])");
}

TEST_F(StoredRecords, RunningEntryWithNoteKeepsFractionAndLeavesOutAbsentFields) {
    TimeEntry entry = closedEntry();
    entry.projectId = kProjectId;
    entry.endTime.reset();
    entry.source = TimeEntrySource::manual;
    entry.note = "Übergabe \"Q2\"";
    // A quarter of a second is exact in binary, so it is written as .25 and compares equal after
    // the round trip.
    entry.updatedAt = at("2024-05-01 10:30:00.250");
    entry.workspaceId = kWorkspaceId;
    entries.save(entry);
    // The missing endTime and deletedAt drop out instead of appearing as null. The umlaut is
    // stored unescaped, while the quotes inside the note get a backslash.
    EXPECT_EQ(storage->rawData(kDayKey),
              R"([{"day":736207200,"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)"
              R"("note":"Übergabe \"Q2\"","projectId":"9B2F6C1E-0D4A-4C55-8E7B-1A2B3C4D5E6F",)"
              R"("source":"manual","startTime":736239600,"updatedAt":736245000.25,)"
              R"("workspaceId":"C56A4180-65AA-42EC-A945-5FD21DEC0538"}])");
    EXPECT_EQ(entries.entry(kEntryId, entry.day), entry);
}

TEST_F(StoredRecords, TombstoneIsWrittenWithItsDeletionTime) {
    TimeEntry entry = closedEntry();
    entry.deletedAt = at("2024-05-01 11:15:00");
    entries.save(entry);
    // The trailing comma belongs to the search text: it proves that the number ends there, so a
    // fraction or an extra digit would not match. 736247700 is 40500 s, or 11.25 h, after the
    // start of the day.
    EXPECT_NE(storage->rawData(kDayKey).find(R"("deletedAt":736247700,)"), std::string::npos);
    EXPECT_EQ(entries.entriesIncludingDeleted(entry.day), std::vector<TimeEntry>{entry});
}

TEST_F(StoredRecords, TrackingStateIsWrittenByteForByte) {
    states.save(TrackingState::initial());
    // With no tick, entry or workspace yet, the optional keys are left out and three remain. The
    // active project is the built-in work-time project, not an absent value.
    EXPECT_EQ(storage->rawData("com.quorvel.trackingState"),
              R"({"activeProjectId":"00000000-0000-0000-0000-000000000001","isEnabled":false,)"
              R"("wasScreenLockedAtLastTick":false})");

    // Fills every field, so each key shows up once in the text below. The active project and the
    // one remembered before the pause differ on purpose: swapping the two would change the bytes.
    TrackingState state{true,
                        at("2024-05-01 11:00:00"),
                        true,
                        kProjectId,
                        kEntryId,
                        at("2024-05-01 00:00:00"),
                        Project::workTimeProjectId,
                        kWorkspaceId};
    states.save(state);
    EXPECT_EQ(
        storage->rawData("com.quorvel.trackingState"),
        R"({"activeEntryDay":736207200,"activeEntryId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)"
        R"("activeProjectId":"9B2F6C1E-0D4A-4C55-8E7B-1A2B3C4D5E6F",)"
        R"("activeWorkspaceId":"C56A4180-65AA-42EC-A945-5FD21DEC0538","isEnabled":true,)"
        R"("lastActiveProjectIdBeforePause":"00000000-0000-0000-0000-000000000001",)"
        R"("lastTickDate":736246800,"wasScreenLockedAtLastTick":true})");
    EXPECT_EQ(states.load(), state);
}

TEST_F(StoredRecords, WorkspaceListIsWrittenByteForByteInListOrder) {
    // Neither the ids (C5, 00, 9B) nor the names (Studio Nord, Privat, System) are in sorted
    // order, so a repository that sorted the list would fail here. Only the keys inside each
    // object are sorted.
    const std::vector<Workspace> list{
        {kWorkspaceId, "Studio Nord", WorkspaceType::organization, "America/New_York"},
        {Workspace::systemWorkspaceId, "Privat", WorkspaceType::personal, "Europe/Berlin"},
        {kProjectId, "System", WorkspaceType::system, "Asia/Tokyo"}};
    workspaces.saveAll(list);
    EXPECT_EQ(storage->rawData("com.quorvel.workspaces"),
              R"([{"id":"C56A4180-65AA-42EC-A945-5FD21DEC0538","name":"Studio Nord",)"
              R"("timezone":"America/New_York","workspaceType":"ORGANIZATION"},)"
              R"({"id":"00000000-0000-0000-0000-000000000000","name":"Privat",)"
              R"("timezone":"Europe/Berlin","workspaceType":"PERSONAL"},)"
              R"({"id":"9B2F6C1E-0D4A-4C55-8E7B-1A2B3C4D5E6F","name":"System",)"
              R"("timezone":"Asia/Tokyo","workspaceType":"SYSTEM"}])");
    EXPECT_EQ(workspaces.fetchAll(), list);
}

// Records written by older versions, by hand or by other writers.

TEST_F(StoredRecords, EntryWithoutUpdatedAtAndWorkspaceReadsWithDefaultsAndGainsThemOnSave) {
    // The id is lower case, the keys are unsorted, optional fields are null, and updatedAt and
    // workspaceId are absent. All of this has to be readable, though a save would write none of it
    // in this form.
    storage->putData(
        kDayKey, R"([{"id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301",)"
                 R"("projectId":"00000000-0000-0000-0000-000000000001","day":736207200,)"
                 R"("startTime":736239600.5,"endTime":null,"note":null,"source":"automatic"}])");
    // Noon finds the record stored for midnight, since the key depends on the calendar day and not
    // on the time within it.
    auto read = entries.entriesIncludingDeleted(at("2024-05-01 12:00:00"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, kEntryId);
    EXPECT_EQ(read[0].startTime, at("2024-05-01 09:00:00.500"));
    EXPECT_TRUE(read[0].isRunning());
    EXPECT_EQ(read[0].note, std::nullopt);
    EXPECT_EQ(read[0].updatedAt, distantPast());
    EXPECT_EQ(read[0].workspaceId, Workspace::systemWorkspaceId);

    // Saving what was read rewrites the record in the current form: the defaults filled in by the
    // read become real fields, and the nulls for endTime and note disappear.
    entries.save(read[0]);
    const std::string raw = storage->rawData(kDayKey);
    // This is distantPast() in seconds before 2001, so an entry that never had an update time
    // counts as older than one with a real timestamp.
    EXPECT_NE(raw.find(R"("updatedAt":-63114076800)"), std::string::npos) << raw;
    EXPECT_NE(raw.find(R"("workspaceId":"00000000-0000-0000-0000-000000000000")"),
              std::string::npos)
        << raw;
    EXPECT_EQ(raw.find("null"), std::string::npos) << raw;
}

struct SourceCase {
    const char* raw;
    TimeEntrySource expected;
};

// Uses WithParamInterface and not TestWithParam, because StoredRecords already derives from Test
// and a second Test base would be ambiguous.
class StoredEntrySource : public StoredRecords, public ::testing::WithParamInterface<SourceCase> {};

// The comparison is case-sensitive, and an unrecognised source reads as automatic instead of
// failing. Leaving the key out is different: the missing_source case further down fails to decode.
TEST_P(StoredEntrySource, OnlyExactManualIsManual) {
    storage->putData(kDayKey, std::string(R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)") +
                                  R"("projectId":"00000000-0000-0000-0000-000000000001",)" +
                                  R"("day":736207200,"startTime":736239600,"source":")" +
                                  GetParam().raw + R"("}])");
    auto read = entries.entries(at("2024-05-01 12:00:00"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].source, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sources, StoredEntrySource,
                         ::testing::Values(SourceCase{"manual", TimeEntrySource::manual},
                                           SourceCase{"automatic", TimeEntrySource::automatic},
                                           SourceCase{"Manual", TimeEntrySource::automatic},
                                           SourceCase{"MANUAL", TimeEntrySource::automatic},
                                           SourceCase{"", TimeEntrySource::automatic}));

TEST_F(StoredRecords, StateWithOnlyIsEnabledReadsWithDefaults) {
    // isEnabled is the one field a state cannot do without; a state that lacks it fails to decode
    // in a later test.
    storage->putData("com.quorvel.trackingState", R"({"isEnabled":true})");
    TrackingState expected = TrackingState::initial();
    expected.isEnabled = true;
    EXPECT_EQ(states.load(), expected);

    // An explicit null counts the same as a missing key, even for fields that are not optional in
    // memory: the active project becomes work time and the lock flag becomes false.
    storage->putData("com.quorvel.trackingState",
                     R"({"isEnabled":false,"lastTickDate":null,"activeEntryId":null,)"
                     R"("activeProjectId":null,"wasScreenLockedAtLastTick":null})");
    EXPECT_EQ(states.load(), TrackingState::initial());
}

struct WorkspaceCase {
    const char* name;
    const char* json;
    WorkspaceType type;
    const char* timezone;
    // Googletest finds this by argument-dependent lookup and prints the label in its messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const WorkspaceCase& c, std::ostream* os) { *os << c.name; }
};

class StoredWorkspace : public StoredRecords,
                        public ::testing::WithParamInterface<WorkspaceCase> {};

TEST_P(StoredWorkspace, ReadsTypeAndZoneWithDefaults) {
    // The case supplies only the tail of the object, so id and name are present each time and the
    // result depends on type and zone alone.
    storage->putData("com.quorvel.workspaces",
                     std::string(R"([{"id":"C56A4180-65AA-42EC-A945-5FD21DEC0538","name":"W",)") +
                         GetParam().json + "}]");
    auto read = workspaces.fetchAll();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].workspaceType, GetParam().type);
    EXPECT_EQ(read[0].timezone, GetParam().timezone);
}

// A type that matches no known spelling exactly reads as organization, so "personal" in lower case
// does not become a personal workspace. A missing or null zone becomes Europe/Berlin. The labels
// become part of the test names, where googletest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredWorkspace,
    ::testing::Values(WorkspaceCase{"no_timezone", R"("workspaceType":"PERSONAL")",
                                    WorkspaceType::personal, "Europe/Berlin"},
                      WorkspaceCase{"null_timezone", R"("workspaceType":"SYSTEM","timezone":null)",
                                    WorkspaceType::system, "Europe/Berlin"},
                      WorkspaceCase{"organization",
                                    R"("workspaceType":"ORGANIZATION","timezone":"Asia/Tokyo")",
                                    WorkspaceType::organization, "Asia/Tokyo"},
                      WorkspaceCase{"unknown_type",
                                    R"("workspaceType":"TEAM","timezone":"Asia/Tokyo")",
                                    WorkspaceType::organization, "Asia/Tokyo"},
                      WorkspaceCase{"lower_case_type", R"("workspaceType":"personal")",
                                    WorkspaceType::organization, "Europe/Berlin"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged records: every read fails with decodingFailed, and no read or failed write touches
// the stored bytes.

struct DamagedCase {
    const char* name;
    const char* json;
    friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
};

// Runs a call that has to throw StorageError with decodingFailed. A call that returns normally is
// recorded as a failure, and an exception of another type leaves this function and fails the test.
// The checks are non-fatal, so a test can list many calls and see each result.
void expectDecodingFailed(const std::function<void()>& read) {
    try {
        read();
        ADD_FAILURE() << "no error";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.value(), StorageError::Case::decodingFailed);
    }
}

class DamagedDayRecord : public StoredRecords, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedDayRecord, FailsEveryReadAndIsNeverOverwritten) {
    const Date day = at("2024-05-01 12:00:00");
    storage->putData(kDayKey, GetParam().json);
    // A healthy day next to it: the whole-history scan still fails as a whole.
    TimeEntry other = closedEntry();
    other.day = at("2024-05-02 00:00:00");
    // This save succeeds next to the damaged day because it needs only the record of its own day.
    entries.save(other);

    expectDecodingFailed([&] { entries.entries(day); });
    expectDecodingFailed([&] { entries.entriesIncludingDeleted(day); });
    expectDecodingFailed([&] { entries.entry(kEntryId, day); });
    expectDecodingFailed([&] { entries.allEntries(); });
    expectDecodingFailed([&] { entries.allEntriesIncludingDeleted(); });
    // A save merges into the day's list, so it has to decode that list first. The error comes
    // before the write; starting again from an empty list would wipe out the damaged record.
    expectDecodingFailed([&] { entries.save(closedEntry()); });
    expectDecodingFailed([&] { entries.remove(kEntryId, day); });
    expectDecodingFailed([&] { entries.purgeDeleted(at("2030-01-01 00:00:00")); });

    EXPECT_EQ(storage->rawData(kDayKey), GetParam().json);
}

// Each text has one fault, so the label names the reason for the failure. A startTime of 1 is
// valid, one second after the reference date. 1e300 is a legal JSON number but no usable date, and
// a mistyped endTime fails although a null or absent one is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDayRecord,
    ::testing::Values(
        DamagedCase{"not_json", "[{\"id\":"}, DamagedCase{"object_not_array", "{}"},
        DamagedCase{"number", "42"},
        DamagedCase{"missing_id",
                    R"([{"projectId":"00000000-0000-0000-0000-000000000001","day":736207200,)"
                    R"("startTime":736239600,"source":"automatic"}])"},
        DamagedCase{"missing_source",
                    R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","projectId":)"
                    R"("00000000-0000-0000-0000-000000000001","day":736207200,"startTime":1}])"},
        DamagedCase{"null_start",
                    R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","projectId":)"
                    R"("00000000-0000-0000-0000-000000000001","day":736207200,"startTime":null,)"
                    R"("source":"automatic"}])"},
        DamagedCase{"date_as_text", R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","projectId":)"
                                    R"("00000000-0000-0000-0000-000000000001","day":736207200,)"
                                    R"("startTime":"2024-05-01T07:00:00Z","source":"automatic"}])"},
        DamagedCase{"malformed_uuid",
                    R"([{"id":"3F2504E0-4F89-11D3-9A0C","projectId":)"
                    R"("00000000-0000-0000-0000-000000000001","day":736207200,"startTime":1,)"
                    R"("source":"automatic"}])"},
        DamagedCase{"mistyped_optional",
                    R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","projectId":)"
                    R"("00000000-0000-0000-0000-000000000001","day":736207200,"startTime":1,)"
                    R"("source":"automatic","endTime":"soon"}])"},
        DamagedCase{"date_out_of_range",
                    R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","projectId":)"
                    R"("00000000-0000-0000-0000-000000000001","day":736207200,)"
                    R"("startTime":1e300,"source":"automatic"}])"},
        DamagedCase{"entry_not_object", R"([["3F2504E0-4F89-11D3-9A0C-0305E82C3301"]])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoredRecords, DamagedStateAndWorkspaceListFailTheirReads) {
    // The state lacks isEnabled, and the workspace below has nothing but an id. Neither is filled
    // up with defaults.
    storage->putData("com.quorvel.trackingState", R"({"lastTickDate":736207200})");
    expectDecodingFailed([&] { states.load(); });
    storage->putData("com.quorvel.workspaces",
                     R"([{"id":"C56A4180-65AA-42EC-A945-5FD21DEC0538"}])");
    expectDecodingFailed([&] { workspaces.fetchAll(); });
    // Looking for a personal workspace has to report the damage too; answering that there is none
    // would hide it.
    expectDecodingFailed([&] { workspaces.firstPersonalWorkspaceId(); });
    EXPECT_EQ(storage->rawData("com.quorvel.trackingState"), R"({"lastTickDate":736207200})");
}

// A stored value of another kind counts as absent, whereas data that does not decode is an error.
// The day therefore reads as empty, the state as initial, and the scan over all days skips the key
// and still returns the healthy entry.
TEST_F(StoredRecords, ValueThatIsNotDataIsNoRecord) {
    storage->saveValue(kDayKey, StoredValue{StoredValue::Kind::other, "a text"});
    storage->saveValue("com.quorvel.trackingState", StoredValue{StoredValue::Kind::other, "1"});
    TimeEntry other = closedEntry();
    other.day = at("2024-05-02 00:00:00");
    entries.save(other);

    EXPECT_TRUE(entries.entries(at("2024-05-01 12:00:00")).empty());
    EXPECT_EQ(entries.allEntries(), std::vector<TimeEntry>{other});
    EXPECT_EQ(states.load(), TrackingState::initial());
}

TEST_F(StoredRecords, DateThatIsNotANumberFailsTheSaveAndKeepsTheRecord) {
    entries.save(closedEntry());
    const std::string before = storage->rawData(kDayKey);
    TimeEntry broken = closedEntry();
    // A different id makes this a second entry for the same day, so the save has to encode the
    // stored entry and the broken one together.
    broken.id = kProjectId;
    // JSON has no way to write NaN, so encoding must fail. It has to finish before storage is
    // touched, or the valid entry already there would be lost.
    broken.updatedAt = Date{Seconds{std::nan("")}};
    try {
        entries.save(broken);
        ADD_FAILURE() << "no error";
    } catch (const StorageError& error) {
        EXPECT_EQ(error.value(), StorageError::Case::encodingFailed);
    }
    EXPECT_EQ(storage->rawData(kDayKey), before);
}

}  // namespace
}  // namespace quorvel
