/*
 * Checks how time entries, the tracking state and workspaces are written to and read back from one
 * key/value store. The repositories of a test share an in-memory store, so a test can compare raw
 * bytes, count keys and saves, or change a record without going through a repository. Entries lie
 * in one record per Berlin date, and the day passed along with an entry or an id picks that
 * record. Later tests let a second repository, a raw write or a second thread change the same
 * records and expect the next read to show it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/model/Project.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateDTO.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "support/Dates.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

using test::at;

// The storage member must stay first: members are initialised in declaration order, and the three
// repositories take the pointer in their constructors. googletest builds a new fixture for each
// test, so no record carries over.
class Repositories : public ::testing::Test {
  protected:
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    TimeEntryRepository entries{storage};
    TrackingStateRepository states{storage};
    WorkspaceRepository workspaces{storage};

    // Builds an automatic entry without an end time, whose update time equals its start. The id is
    // random on each call, so two calls with the same times give two different entries. The
    // initialiser is positional and must follow the field order of TimeEntry: id, project, day,
    // start, end, source, note, update, deletion, workspace. Day and start are independent, and
    // passing a deletion time turns the entry into a tombstone.
    static TimeEntry entryOn(const char* dayText, const char* start,
                             std::optional<Date> deletedAt = std::nullopt) {
        return TimeEntry{Uuid::random(), Project::workTimeProjectId,  at(dayText),  at(start),
                         std::nullopt,   TimeEntrySource::automatic,  std::nullopt, at(start),
                         deletedAt,      Workspace::systemWorkspaceId};
    }
};

TEST_F(Repositories, EmptyStoreReadsAsNothingAndWritesNothing) {
    EXPECT_EQ(states.load(), TrackingState::initial());
    EXPECT_TRUE(workspaces.fetchAll().empty());
    EXPECT_EQ(workspaces.firstPersonalWorkspaceId(), std::nullopt);
    EXPECT_TRUE(entries.entries(at("2024-05-01 12:00:00")).empty());
    EXPECT_TRUE(entries.entriesIncludingDeleted(at("2024-05-01 12:00:00")).empty());
    EXPECT_EQ(entries.entry(Uuid::random(), at("2024-05-01 12:00:00")), std::nullopt);
    EXPECT_TRUE(entries.allEntries().empty());
    // Checked after all the reads above, so a read that stored a default or an empty list on the
    // way would show up here.
    EXPECT_EQ(storage->keyCount(), 0u);
    EXPECT_EQ(storage->saveCount, 0);
}

TEST_F(Repositories, SaveReplacesInPlaceAndAnotherDayAddsACopy) {
    auto first = entryOn("2024-05-01 00:00:00", "2024-05-01 08:00:00");
    auto second = entryOn("2024-05-01 00:00:00", "2024-05-01 09:00:00");
    entries.save(first);
    entries.save(second);

    // The copy keeps the id of the first entry, which is how save finds the one to replace.
    // Expecting it ahead of the second entry rules out removing and appending, which would give
    // the order second, changed.
    auto changed = first;
    changed.endTime = at("2024-05-01 08:30:00");
    entries.save(changed);
    EXPECT_EQ(entries.entries(at("2024-05-01 12:00:00")),
              (std::vector<TimeEntry>{changed, second}));

    // Save looks only into the record of the entry's own day. With the day changed to 2 May it
    // adds a copy there and leaves the one of 1 May standing, so moving an entry also takes a
    // remove on the old day.
    auto moved = changed;
    moved.day = at("2024-05-02 00:00:00");
    entries.save(moved);
    EXPECT_EQ(entries.entries(at("2024-05-01 12:00:00")),
              (std::vector<TimeEntry>{changed, second}));
    EXPECT_EQ(entries.entries(at("2024-05-02 12:00:00")), std::vector<TimeEntry>{moved});
}

TEST_F(Repositories, TombstonesAreHiddenFromReadsButReplacedBySave) {
    auto live = entryOn("2024-05-01 00:00:00", "2024-05-01 08:00:00");
    auto dead = entryOn("2024-05-01 00:00:00", "2024-05-01 09:00:00", at("2024-05-01 10:00:00"));
    entries.save(live);
    entries.save(dead);
    const Date day = at("2024-05-01 12:00:00");
    EXPECT_EQ(entries.entries(day), std::vector<TimeEntry>{live});
    EXPECT_EQ(entries.entriesIncludingDeleted(day), (std::vector<TimeEntry>{live, dead}));
    EXPECT_EQ(entries.entry(dead.id, day), std::nullopt);
    EXPECT_EQ(entries.allEntries(), std::vector<TimeEntry>{live});

    // The id is still that of the tombstone, so save has to search the deleted entries as well. If
    // it searched only the visible ones, the day would end up holding the same id twice.
    auto revived = dead;
    revived.deletedAt.reset();
    entries.save(revived);
    EXPECT_EQ(entries.entriesIncludingDeleted(day), (std::vector<TimeEntry>{live, revived}));
}

// The local time is read in the given zone, and key is just the date part of the expected storage
// key. PrintTo makes googletest show the case name in place of the raw bytes of the struct.
struct DayKeyCase {
    const char* name;
    const char* local;
    const char* zone;
    const char* key;
    friend void PrintTo(const DayKeyCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DayKey : public Repositories, public ::testing::WithParamInterface<DayKeyCase> {};

// The key is the Berlin date of the day, whatever zone the day was counted in.
TEST_P(DayKey, IsTheBerlinDate) {
    EXPECT_EQ(entries.key(at(GetParam().local, GetParam().zone)),
              std::string("com.quorvel.timeEntries.") + GetParam().key);
}

// The cases sit where the zones disagree about the date. Midnight of 2 May in Tokyo is 15:00 UTC
// and 17:00 in Berlin on 1 May, so the key is 2024-05-01. In winter Berlin is one hour ahead of
// UTC, so 23:00 UTC on 15 January is already midnight of the 16th. 31 March 2024 is the day the
// clocks go forward in Berlin and has only 23 hours.
INSTANTIATE_TEST_SUITE_P(
    Cases, DayKey,
    ::testing::Values(
        DayKeyCase{"berlin_2330", "2024-05-01 23:30:00", "Europe/Berlin", "2024-05-01"},
        DayKeyCase{"berlin_0030", "2024-05-02 00:30:00", "Europe/Berlin", "2024-05-02"},
        DayKeyCase{"tokyo_midnight", "2024-05-02 00:00:00", "Asia/Tokyo", "2024-05-01"},
        DayKeyCase{"new_york_midnight", "2024-05-01 00:00:00", "America/New_York", "2024-05-01"},
        DayKeyCase{"utc_2300_winter", "2024-01-15 23:00:00", "UTC", "2024-01-16"},
        DayKeyCase{"berlin_spring_day", "2024-03-31 23:59:59", "Europe/Berlin", "2024-03-31"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Repositories, EntryOfATokyoDayIsStoredUnderThePreviousBerlinDate) {
    auto entry = entryOn("2024-05-01 00:00:00", "2024-05-01 00:00:00");
    // Day and start fall on different Berlin dates here: the day is 17:00 on 1 May, while 09:00 in
    // Tokyo is 02:00 on 2 May. Finding the record under 1 May shows that the day, not the start
    // time, picks the key.
    entry.day = at("2024-05-02 00:00:00", "Asia/Tokyo");
    entry.startTime = at("2024-05-02 09:00:00", "Asia/Tokyo");
    entries.save(entry);
    EXPECT_NE(storage->rawData("com.quorvel.timeEntries.2024-05-01"), "");
    EXPECT_EQ(entries.entry(entry.id, entry.day), entry);
}

TEST_F(Repositories, RemoveRewritesTheDayAndLeavesAnEmptyArray) {
    auto entry = entryOn("2024-05-01 00:00:00", "2024-05-01 08:00:00");
    entries.save(entry);
    const std::string key = "com.quorvel.timeEntries.2024-05-01";
    const std::string before = storage->rawData(key);
    const int saves = storage->saveCount;

    // An unknown id is no error. The day is still written once, with the same bytes, so a higher
    // save count does not mean that the content changed.
    entries.remove(Uuid::random(), entry.day);
    EXPECT_EQ(storage->saveCount, saves + 1);
    EXPECT_EQ(storage->rawData(key), before);

    // Any time on the same Berlin date reaches the record; here 17:00 finds an entry stored with
    // midnight as its day. The key stays in place with an empty array and is not deleted.
    entries.remove(entry.id, at("2024-05-01 17:00:00"));
    EXPECT_EQ(storage->rawData(key), "[]");
    EXPECT_TRUE(entries.entriesIncludingDeleted(entry.day).empty());

    // Removing from a day that was never stored also leaves an empty array.
    entries.remove(entry.id, at("2024-06-01 12:00:00"));
    EXPECT_EQ(storage->rawData("com.quorvel.timeEntries.2024-06-01"), "[]");
}

TEST_F(Repositories, PurgeRemovesOnlyTombstonesDeletedBeforeTheCutoff) {
    // The cutoff is exclusive: a tombstone one second older goes, one deleted exactly at the
    // cutoff stays, and a live entry stays however old it is.
    const Date cutoff = at("2024-05-10 12:00:00");
    auto older = entryOn("2024-05-01 00:00:00", "2024-05-01 08:00:00", at("2024-05-10 11:59:59"));
    auto atCutoff = entryOn("2024-05-01 00:00:00", "2024-05-01 09:00:00", cutoff);
    auto live = entryOn("2024-05-01 00:00:00", "2024-05-01 10:00:00");
    // Lies on a day of its own, so it disappears only if the purge walks through all stored days.
    auto otherDay =
        entryOn("2024-04-01 00:00:00", "2024-04-01 08:00:00", at("2024-04-01 09:00:00"));
    for (const auto& e : {older, atCutoff, live, otherDay}) {
        entries.save(e);
    }
    entries.purgeDeleted(cutoff);
    EXPECT_EQ(entries.entriesIncludingDeleted(older.day), (std::vector<TimeEntry>{atCutoff, live}));
    EXPECT_TRUE(entries.entriesIncludingDeleted(otherDay.day).empty());
}

TEST_F(Repositories, RemoveAllAndClearLeaveOtherRecords) {
    entries.save(entryOn("2024-05-01 00:00:00", "2024-05-01 08:00:00"));
    entries.save(entryOn("2024-05-02 00:00:00", "2024-05-02 08:00:00"));
    workspaces.saveAll({{Uuid::random(), "W", WorkspaceType::personal, "Europe/Berlin"}});
    states.save(TrackingState::initial());

    entries.removeAll();
    EXPECT_TRUE(entries.allEntriesIncludingDeleted().empty());
    // What remains is the workspace list and the tracking state. The two day keys are really gone,
    // unlike after remove, which leaves an empty array under its key.
    EXPECT_EQ(storage->keyCount(), 2u);
    workspaces.clear();
    EXPECT_TRUE(workspaces.fetchAll().empty());
    EXPECT_EQ(storage->keyCount(), 1u);
}

TEST_F(Repositories, FirstPersonalWorkspaceIsFoundInListOrder) {
    const Uuid org = Uuid::random();
    const Uuid personal1 = Uuid::random();
    const Uuid personal2 = Uuid::random();
    workspaces.saveAll({{org, "Org", WorkspaceType::organization, "Europe/Berlin"},
                        {personal1, "Ich", WorkspaceType::personal, "Europe/Berlin"},
                        {personal2, "Auch ich", WorkspaceType::personal, "Europe/Berlin"}});
    EXPECT_EQ(workspaces.firstPersonalWorkspaceId(), personal1);
    // Saving replaces the whole list and does not merge, so both personal workspaces are gone and
    // no id is found.
    workspaces.saveAll({{org, "Org", WorkspaceType::organization, "Europe/Berlin"}});
    EXPECT_EQ(workspaces.firstPersonalWorkspaceId(), std::nullopt);
}

// Whole-history reads reuse nothing a writer changed: another repository on the same store
// (a sync run) or a raw write is seen by the next read.
TEST_F(Repositories, WholeHistoryReadsSeeEveryChange) {
    auto first = entryOn("2024-05-01 00:00:00", "2024-05-01 08:00:00");
    auto second = entryOn("2024-05-02 00:00:00", "2024-05-02 08:00:00");
    entries.save(first);
    entries.save(second);
    EXPECT_EQ(entries.allEntries().size(), 2u);

    TimeEntryRepository other{storage};
    auto ended = first;
    ended.endTime = at("2024-05-01 09:00:00");
    // This save goes through another object, so the first repository gets no call that could tell
    // it to drop what it read before. Only the store knows of the change.
    other.save(ended);
    auto all = entries.allEntriesIncludingDeleted();
    EXPECT_NE(std::find(all.begin(), all.end(), ended), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), first), all.end());

    auto deleted = second;
    deleted.deletedAt = at("2024-05-03 00:00:00");
    other.save(deleted);
    EXPECT_EQ(entries.allEntries(), std::vector<TimeEntry>{ended});

    // The bytes stay the same and only the kind changes. A value of kind other is not read as a
    // day record, so 1 May counts as absent although its key still exists.
    storage->saveValue(
        "com.quorvel.timeEntries.2024-05-01",
        StoredValue{StoredValue::Kind::other, storage->rawData(other.key(first.day))});
    EXPECT_EQ(entries.allEntriesIncludingDeleted(), std::vector<TimeEntry>{deleted});

    // One unreadable day makes the whole read throw; it is not skipped, which would look like a
    // history without that day. Once the key is removed, reading works again.
    storage->putData("com.quorvel.timeEntries.2024-05-02", "[");
    EXPECT_THROW(entries.allEntries(), StorageError);
    storage->remove("com.quorvel.timeEntries.2024-05-02");
    EXPECT_TRUE(entries.allEntriesIncludingDeleted().empty());
}

TEST_F(Repositories, DayReadsSeeEveryChange) {
    const Date day = at("2024-05-01 12:00:00");
    auto first = entryOn("2024-05-01 00:00:00", "2024-05-01 08:00:00");
    entries.save(first);
    EXPECT_EQ(entries.entries(day), std::vector<TimeEntry>{first});

    TimeEntryRepository other{storage};
    auto ended = first;
    ended.endTime = at("2024-05-01 09:00:00");
    other.save(ended);
    EXPECT_EQ(entries.entries(day), std::vector<TimeEntry>{ended});

    storage->saveValue("com.quorvel.timeEntries.2024-05-01",
                       StoredValue{StoredValue::Kind::other, storage->rawData(other.key(day))});
    EXPECT_TRUE(entries.entries(day).empty());

    storage->putData("com.quorvel.timeEntries.2024-05-01", "[");
    EXPECT_THROW(entries.entries(day), StorageError);
    // Save has to read the day before it can write it, so it fails on the broken record too. Its
    // bytes stay as they were, where a save starting from an empty list would have overwritten
    // them.
    EXPECT_THROW(entries.save(first), StorageError);
    EXPECT_EQ(storage->rawData("com.quorvel.timeEntries.2024-05-01"), "[");
}

TEST_F(Repositories, StateReadsSeeEveryChange) {
    TrackingState state = TrackingState::initial();
    state.isEnabled = true;
    state.lastTickDate = at("2024-05-01 10:00:00");
    states.save(state);
    EXPECT_EQ(states.load(), state);

    TrackingStateRepository syncSide{storage};
    auto changed = state;
    changed.activeProjectId = Project::pauseProjectId;
    syncSide.save(changed);
    EXPECT_EQ(states.load(), changed);

    // Fields absent from a record fall back to their initial values, so this short one equals the
    // initial state. Text that is not JSON throws instead, and a removed key reads as initial
    // again.
    storage->putData("com.quorvel.trackingState", R"({"isEnabled":false})");
    EXPECT_EQ(states.load(), TrackingState::initial());
    storage->putData("com.quorvel.trackingState", "{");
    EXPECT_THROW(states.load(), StorageError);
    storage->remove("com.quorvel.trackingState");
    EXPECT_EQ(states.load(), TrackingState::initial());
}

// Each tick saves the state with a new tick time; whatever way the repository gets there, the
// bytes are those of the state's full encoding, also after another writer's bytes were read.
TEST_F(Repositories, EachStateSaveStoresTheStatesFullEncoding) {
    // Dereferences the loaded value without a check, so it may only run once a state has been
    // saved.
    const auto storedBytes = [&] { return storage->loadValue(kTrackingStateKey)->bytes; };
    const auto encoding = [](const TrackingState& state) {
        return encodeRecord(TrackingStateDTO::from(state)).dump();
    };
    TrackingState state = TrackingState::initial();
    state.isEnabled = true;
    const Date base = at("2024-05-01 10:00:00.123");
    struct Step {
        double seconds;
        bool newEntry;
        bool otherWriterFirst;
    };
    // The steps cover a first save, a tick between whole milliseconds, a new active entry, a tick
    // just below a millisecond, a foreign record and a plain tick after it. With the base at .123
    // seconds, 2.0004567 gives 10:00:02.1234567 and 6.9999996 gives 10:00:07.1229996.
    for (const Step step :
         {Step{0, false, false}, Step{2.0004567, false, false}, Step{4, true, false},
          Step{6.9999996, false, false}, Step{8, false, true}, Step{10, false, false}}) {
        SCOPED_TRACE(step.seconds);
        if (step.otherWriterFirst) {
            // Another writer's bytes, spaced and ordered its own way, read by this repository.
            storage->putData(std::string(kTrackingStateKey),
                             R"({ "isEnabled": true, "lastTickDate": 736250000.5 })");
            // Continues from the state just read, so the next save follows directly on bytes this
            // repository did not write. Reusing their spacing or key order would break the
            // comparison below.
            state = states.load();
        }
        state.lastTickDate = addSeconds(base, step.seconds);
        if (step.newEntry) {
            state.activeEntryId = Uuid::random();
            state.activeEntryDay = at("2024-05-01 00:00:00");
        }
        states.save(state);
        EXPECT_EQ(storedBytes(), encoding(state));
        EXPECT_EQ(TrackingStateRepository(storage).load(), states.load());
    }
}

// What a repository reads right after its own save is what any other reader of the stored
// bytes gets, for clock readings near, at and between whole milliseconds.
TEST_F(Repositories, ReadsAfterASaveEqualAFreshReadOfTheBytes) {
    const Date base = at("2024-05-01 10:00:00.123");
    // Offsets of 0.3 microseconds lie just above and below a whole millisecond, 0.0004567 falls
    // between two, and 0.25 lands on .373 seconds. A value kept in memory at a finer precision
    // than the stored text would differ from the fresh read.
    for (const double offset : {0.0, 3e-7, -3e-7, 0.0004567, 0.25}) {
        const Date stamp = addSeconds(base, offset);
        TrackingState state = TrackingState::initial();
        state.lastTickDate = stamp;
        state.activeEntryDay = stamp;
        states.save(state);
        auto entry = entryOn("2024-05-01 00:00:00", "2024-05-01 08:00:00");
        entry.startTime = stamp;
        entry.updatedAt = stamp;
        entry.endTime = stamp;
        entries.save(entry);

        // Created after the save, so these two can know the values only from the stored bytes.
        TrackingStateRepository freshStates{storage};
        TimeEntryRepository freshEntries{storage};
        EXPECT_EQ(states.load(), freshStates.load()) << offset;
        EXPECT_EQ(entries.entries(stamp), freshEntries.entries(stamp)) << offset;
    }
}

// The main thread and a sync run write the same day records from two threads; neither loses
// the other's entries.
TEST_F(Repositories, WritersOnTwoThreadsLoseNothing) {
    TimeEntryRepository syncSide{storage};
    constexpr int kEach = 150;
    // Even rounds write to 1 May, which both threads share, and odd rounds to a day of the
    // thread's own. Each thread thus adds 75 entries to the shared day, 150 together, and 300 over
    // all three days. Each save reads, changes and writes a whole record, so two overlapping ones
    // could drop an entry.
    auto write = [](TimeEntryRepository& repository, const char* otherDay) {
        for (int i = 0; i < kEach; ++i) {
            repository.save(
                entryOn(i % 2 == 0 ? "2024-05-01 00:00:00" : otherDay, "2024-05-01 08:00:00"));
            repository.allEntriesIncludingDeleted();
        }
    };
    std::thread sync([&] { write(syncSide, "2024-05-03 00:00:00"); });
    write(entries, "2024-05-02 00:00:00");
    // Must come before the counts, which would otherwise race with the second thread, and before
    // the thread object is destroyed, since destroying a joinable thread ends the program.
    sync.join();
    EXPECT_EQ(entries.allEntriesIncludingDeleted().size(), 2u * kEach);
    EXPECT_EQ(entries.entriesIncludingDeleted(at("2024-05-01 12:00:00")).size(),
              static_cast<std::size_t>(kEach));
}

}  // namespace
}  // namespace quorvel
