/*
 * Drives one tracking tick after another against in-memory storage and checks which time entries
 * get opened, closed, refreshed or repaired. The Tick fixture wires the use case to a settable
 * clock, screen lock and recording logger. A test stores entries and a tracking state, sets clock
 * and lock, runs the tick and then reads the same storage back through the repositories. The
 * parameterised suites derive from that fixture and feed it tables of times, whose case names
 * become test names. Setup order matters: entries and state have to be stored before the tick
 * runs, and expectations about "now" have to be checked before the clock moves again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/model/Project.h"
#include "core/storage/DeviceEntryRepository.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "core/usecases/ProcessTickUseCase.h"
#include "support/Dates.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

using test::at;

// The first three ids belong to workspaces that SetUp stores. kNotStored is left out of that list
// on purpose of the lookup cases, so do not add it there.
const Uuid kNewYork = Uuid::fromLiteral("11111111-1111-4111-8111-111111111111");
const Uuid kTokyo = Uuid::fromLiteral("22222222-2222-4222-8222-222222222222");
const Uuid kUnknownZone = Uuid::fromLiteral("33333333-3333-4333-8333-333333333333");
const Uuid kNotStored = Uuid::fromLiteral("44444444-4444-4444-8444-444444444444");
const Uuid kProject = Uuid::fromLiteral("55555555-5555-4555-8555-555555555555");

/// The workspace id a test names by its zone; none for no active workspace.
std::optional<Uuid> workspaceFor(const char* zone) {
    if (zone == nullptr) {
        return std::nullopt;
    }
    // Copied into a std::string so that == compares the characters; comparing two const char*
    // values would compare addresses.
    const std::string z = zone;
    if (z == "America/New_York") {
        return kNewYork;
    }
    if (z == "Asia/Tokyo") {
        return kTokyo;
    }
    if (z == "Mars/Olympus") {
        return kUnknownZone;
    }
    if (z == "not stored") {
        return kNotStored;
    }
    // A zone without a branch above ends up here and means no active workspace, "Europe/Berlin"
    // included. A new workspace zone therefore needs a branch here, a workspace in SetUp and, for
    // its days, a case in openEntry.
    return std::nullopt;
}

// A null zone means Berlin days, which lets the tables pass their null zone straight through.
Date startOfDay(Date date, const char* zone) {
    return Calendar::withTimeZone(zone ? zone : "Europe/Berlin")->startOfDay(date);
}

// Turns the thrown error into a value, so a test can compare the exact case with EXPECT_EQ. An
// exception of another type is not caught and fails the test by itself.
StorageError::Case storageErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const StorageError& error) {
        return error.value();
    }
    // Reached only when nothing was thrown. The failure is recorded here, so the value returned
    // next merely satisfies the signature: even a caller expecting notFound would still fail.
    ADD_FAILURE() << "no StorageError";
    return StorageError::Case::notFound;
}

// Googletest builds a new fixture for each test, so storage, clock and lock start fresh every
// time. Members are initialised in the order they are declared: storage has to come before the
// repositories built on it, and tick has to come last because it takes all of them.
class Tick : public ::testing::Test {
  protected:
    // One storage object backs the four repositories and also serves as the tick's record lock, so
    // a test sees exactly what the tick wrote, and raw keys can be damaged or made to fail
    // underneath the repositories.
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    std::shared_ptr<TimeEntryRepository> entries = std::make_shared<TimeEntryRepository>(storage);
    std::shared_ptr<TrackingStateRepository> states =
        std::make_shared<TrackingStateRepository>(storage);
    std::shared_ptr<WorkspaceRepository> workspaces =
        std::make_shared<WorkspaceRepository>(storage);
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<test::FakeScreenLock> screen = std::make_shared<test::FakeScreenLock>();
    std::shared_ptr<test::RecordingLogger> log = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<DeviceEntryRepository> devices =
        std::make_shared<DeviceEntryRepository>(storage);
    // Designated initialisers have to follow the declaration order of the dependency struct. The
    // pointers are shared with the fixture, so changing the clock or the lock in a test takes
    // effect at the next execute().
    ProcessTickUseCase tick{{.timeEntryRepository = entries,
                             .stateRepository = states,
                             .clock = clock,
                             .screenLockStatusProvider = screen,
                             .workspaceRepository = workspaces,
                             .deviceEntryRepository = devices,
                             .recordLock = storage,
                             .logger = log}};

    void SetUp() override {
        // "Mars/Olympus" names no real time zone and gives the fallback cases a workspace that is
        // stored but has no usable zone.
        workspaces->saveAll(
            {{kNewYork, "New York", WorkspaceType::organization, "America/New_York"},
             {kTokyo, "Tokyo", WorkspaceType::personal, "Asia/Tokyo"},
             {kUnknownZone, "Mars", WorkspaceType::personal, "Mars/Olympus"}});
    }

    // Builds a running entry without storing it; the caller saves it, or leaves that out to test a
    // missing one. Without updatedAt the last change equals the start, as if the entry had never
    // been kept alive, which decides where a repair ends it.
    static TimeEntry openEntry(Date start, std::optional<Uuid> workspace = std::nullopt,
                               std::optional<Date> updatedAt = std::nullopt) {
        const Uuid ws = workspace.value_or(Workspace::systemWorkspaceId);
        // The entry's day has to be counted in the same zone the tick uses for that workspace. The
        // unknown and the unstored workspace both land on Berlin here, matching the fallback the
        // tests expect.
        const char* zone = ws == kNewYork ? "America/New_York"
                           : ws == kTokyo ? "Asia/Tokyo"
                                          : "Europe/Berlin";
        // The fields are given by position. The day comes before the start and both are dates, so
        // swapping them would compile and put the entry under a wrong day.
        return TimeEntry{Uuid::random(),
                         kProject,
                         startOfDay(start, zone),
                         start,
                         std::nullopt,
                         TimeEntrySource::automatic,
                         std::nullopt,
                         updatedAt.value_or(start),
                         std::nullopt,
                         ws};
    }

    /// Tracking on, the entry (already stored) open and the last tick at `lastTick`.
    TrackingState trackingWith(std::optional<Date> lastTick, const std::optional<TimeEntry>& open,
                               std::optional<Uuid> workspace = std::nullopt) {
        // Saves the state and also returns a copy. A test that needs another lock flag or disabled
        // tracking changes the copy and has to save it again, otherwise the tick sees the version
        // saved here.
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        state.activeProjectId = kProject;
        state.lastTickDate = lastTick;
        state.activeWorkspaceId = workspace;
        if (open) {
            // Id and day go together because an entry is looked up by both: the day selects the
            // record, the id the entry in it.
            state.activeEntryId = open->id;
            state.activeEntryDay = open->day;
        }
        states->save(state);
        return state;
    }

    TimeEntry stored(const TimeEntry& entry) {
        // Deleted entries are searched too, so a test can check that a tombstone was left
        // untouched. The lookup uses the day of the entry passed in, so it finds only entries that
        // stayed under that day.
        for (auto& e : entries->entriesIncludingDeleted(entry.day)) {
            if (e.id == entry.id) {
                return e;
            }
        }
        // Records the failure but hands back the argument so the caller can go on. Comparisons
        // made with that value may hold, yet the test has already failed.
        ADD_FAILURE() << "entry not stored";
        return entry;
    }

    /// The entry the state names as open, as stored.
    std::optional<TimeEntry> openOfState() {
        // Yields nothing if either half of the id and day pair is missing, and otherwise whatever
        // the repository finds for them.
        auto state = states->load();
        if (!state.activeEntryId || !state.activeEntryDay) {
            return std::nullopt;
        }
        return entries->entry(*state.activeEntryId, *state.activeEntryDay);
    }

    // Call this before the clock moves again, since start and last change are compared with the
    // clock's present time. A null zone means Berlin.
    void expectNewEntryAtNow(std::optional<Uuid> workspace, const char* zone) {
        auto open = openOfState();
        // A fatal assertion leaves only this helper, not the test that called it; it keeps the
        // dereferences below from touching an empty optional.
        ASSERT_TRUE(open.has_value());
        EXPECT_EQ(open->startTime, clock->now());
        EXPECT_EQ(open->updatedAt, clock->now());
        EXPECT_EQ(open->day, startOfDay(clock->now(), zone));
        EXPECT_TRUE(open->isRunning());
        EXPECT_EQ(open->projectId, kProject);
        EXPECT_EQ(open->source, TimeEntrySource::automatic);
        EXPECT_EQ(open->note, std::nullopt);
        EXPECT_EQ(open->deletedAt, std::nullopt);
        EXPECT_EQ(open->workspaceId, workspace.value_or(Workspace::systemWorkspaceId));
    }
};

// Continuity: a gap of at most 60 s on the same day keeps the entry; anything else closes it at
// the last tick and opens a new one now.

struct GapCase {
    const char* name;
    const char* zone;  // of the active workspace; none: no workspace (Berlin days)
    const char* last;
    const char* now;
    bool isBreak;
    // Googletest prints a failing parameter through PrintTo; without it the struct would appear as
    // raw bytes.
    friend void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }
};

class TickGap : public Tick, public ::testing::WithParamInterface<GapCase> {};

TEST_P(TickGap, ClosesAtTheLastTickOnlyOnABreak) {
    const auto& c = GetParam();
    const char* zone = c.zone ? c.zone : "Europe/Berlin";
    const auto workspace = workspaceFor(c.zone);
    const Date last = at(c.last, zone);
    const Date now = at(c.now, zone);
    // The entry starts 600 s before the earlier of the two times, so it has begun before now even
    // if the clock went back. With the last tick at 10:05 and now at 10:00 it starts at 09:50.
    auto entry = openEntry(addSeconds(std::min(last, now), -600), workspace, last);
    entries->save(entry);
    trackingWith(last, entry, workspace);
    clock->set(now);

    auto snapshot = tick.execute();

    const auto old = stored(entry);
    if (c.isBreak) {
        // The end is the last tick, not now, so time asleep is not counted: for 10:00 to 12:30 the
        // entry ends at 10:00. With a clock set back this end may lie after now, as with 10:05
        // against 10:00.
        EXPECT_EQ(old.endTime, last);
        EXPECT_EQ(old.updatedAt, now);
        EXPECT_NE(states->load().activeEntryId, entry.id);
        expectNewEntryAtNow(workspace, zone);
    } else {
        // The last change is left unchecked here because a gap of exactly 60 s also makes the
        // entry a minute old, which is when the keep-alive refreshes it.
        EXPECT_TRUE(old.isRunning());
        EXPECT_EQ(states->load().activeEntryId, entry.id);
    }
    // The tick time is stored with or without a break. If it stayed behind, the next tick would
    // measure its gap from an outdated time.
    EXPECT_EQ(states->load().lastTickDate, now);
    EXPECT_EQ(snapshot.state, states->load());
}

// The 60 s limit is inclusive: 60 s continues, 60.5 s breaks. The midnight cases have a gap of
// just 2 s, so only the change of day can cause their break. The two set-back cases have negative
// gaps, -300 s and -11 s, which have to count as breaks although they are below 60. Case names
// must be unique and free of dots and spaces, hence "60_5s".
INSTANTIATE_TEST_SUITE_P(
    Cases, TickGap,
    ::testing::Values(
        GapCase{"two_seconds", nullptr, "2024-05-01 10:00:00", "2024-05-01 10:00:02", false},
        GapCase{"exactly_60s", nullptr, "2024-05-01 10:00:00", "2024-05-01 10:01:00", false},
        GapCase{"60_5s", nullptr, "2024-05-01 10:00:00", "2024-05-01 10:01:00.5", true},
        GapCase{"sleep", nullptr, "2024-05-01 10:00:00", "2024-05-01 12:30:00", true},
        GapCase{"berlin_midnight", nullptr, "2024-05-01 23:59:59", "2024-05-02 00:00:01", true},
        GapCase{"new_york_midnight", "America/New_York", "2024-05-01 23:59:59",
                "2024-05-02 00:00:01", true},
        // Berlin's midnight falls at 18:00 in New York: the same New York day.
        GapCase{"berlin_midnight_in_new_york_day", "America/New_York", "2024-05-01 17:59:59",
                "2024-05-01 18:00:01", false},
        GapCase{"tokyo_midnight", "Asia/Tokyo", "2024-05-01 23:59:59", "2024-05-02 00:00:01", true},
        // The clock was set back: the entry ends at the last tick, a new one starts now.
        GapCase{"last_tick_later_same_day", nullptr, "2024-05-01 10:05:00", "2024-05-01 10:00:00",
                true},
        GapCase{"last_tick_on_a_later_day", nullptr, "2024-05-02 00:00:10", "2024-05-01 23:59:59",
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// The screen lock: a lock that just happened is a break; while locked nothing opens.

struct LockCase {
    const char* name;
    bool wasLocked;
    bool locked;
    // Seconds between the last tick and now; 2 is a steady tick, 600 is a break by itself.
    double gap;
    bool hasOpenEntry;
    bool closes;
    bool opens;
    friend void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }
};

class TickLock : public Tick, public ::testing::WithParamInterface<LockCase> {};

TEST_P(TickLock, FollowsTheLockFlag) {
    const auto& c = GetParam();
    const Date last = at("2024-05-01 10:00:00");
    std::optional<TimeEntry> entry;
    if (c.hasOpenEntry) {
        // The last change equals the last tick, so a steady tick 2 s later finds the entry too
        // young for a keep-alive refresh and the unchanged check at the end can hold.
        entry = openEntry(at("2024-05-01 09:00:00"), std::nullopt, last);
        entries->save(*entry);
    }
    auto state = trackingWith(last, entry);
    // trackingWith has already saved the state with its initial flag, so the changed copy has to
    // be saved again.
    state.wasScreenLockedAtLastTick = c.wasLocked;
    states->save(state);
    screen->locked = c.locked;
    clock->set(addSeconds(last, c.gap));
    // Taken after all setup writes, so any difference found later comes from the tick.
    const auto before = entries->allEntriesIncludingDeleted();

    tick.execute();

    auto after = states->load();
    EXPECT_EQ(after.wasScreenLockedAtLastTick, c.locked);
    EXPECT_EQ(after.lastTickDate, clock->now());
    if (entry) {
        // A lock closes the entry at the last tick rather than at now: after a gap of 600 s the
        // end is still 10:00:00. An entry that is not closed must have no end at all.
        EXPECT_EQ(stored(*entry).endTime, c.closes ? std::optional<Date>(last) : std::nullopt);
    }
    if (c.opens) {
        expectNewEntryAtNow(std::nullopt, nullptr);
    } else if (!c.hasOpenEntry || c.closes) {
        // Both halves have to be cleared together; an id without its day could not be looked up.
        EXPECT_EQ(after.activeEntryId, std::nullopt);
        EXPECT_EQ(after.activeEntryDay, std::nullopt);
    }
    // Compares whole entries, deleted ones included, so a stray refresh or a second entry would
    // show up too.
    if (!c.closes && !c.opens) {
        EXPECT_EQ(entries->allEntriesIncludingDeleted(), before);
    }
}

// With a gap of 2 s only the change of the flag can close the entry, which the first row isolates.
// A 600 s gap while locked still opens nothing, and unlocking opens an entry after either gap. The
// last row is the control: no lock, no gap, no change.
INSTANTIATE_TEST_SUITE_P(
    Cases, TickLock,
    ::testing::Values(LockCase{"lock_just_happened", false, true, 2, true, true, false},
                      LockCase{"lock_after_a_gap", false, true, 600, true, true, false},
                      LockCase{"stays_locked", true, true, 2, false, false, false},
                      LockCase{"stays_locked_after_a_gap", true, true, 600, false, false, false},
                      LockCase{"unlocked_again", true, false, 2, false, false, true},
                      LockCase{"unlocked_after_a_gap", true, false, 600, false, false, true},
                      LockCase{"stays_unlocked", false, false, 2, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tick, DisabledTrackingChangesNoEntryButStoresTheTick) {
    const Date last = at("2024-05-01 10:00:00");
    // With tracking on, three things would touch this entry at 11:00: the one-hour gap, the new
    // lock, and a last change two hours old. None may have an effect while tracking is off.
    auto entry = openEntry(at("2024-05-01 09:00:00"));
    auto gone = openEntry(at("2024-05-01 08:00:00"));
    gone.endTime = at("2024-05-01 08:30:00");
    gone.deletedAt = at("2024-05-01 08:40:00");
    entries->save(entry);
    entries->save(gone);
    auto state = trackingWith(last, entry);
    state.isEnabled = false;
    states->save(state);
    screen->locked = true;
    clock->set(at("2024-05-01 11:00:00"));
    const auto before = entries->allEntriesIncludingDeleted();

    auto snapshot = tick.execute();

    EXPECT_EQ(entries->allEntriesIncludingDeleted(), before);
    // Only the tick time and the lock flag may differ from the saved state. The ids of the open
    // entry have to survive, since disabled tracking does not let go of it.
    auto expected = state;
    expected.lastTickDate = clock->now();
    expected.wasScreenLockedAtLastTick = true;
    EXPECT_EQ(states->load(), expected);
    EXPECT_EQ(snapshot.state, expected);
    EXPECT_EQ(snapshot.workDay.date, at("2024-05-01 00:00:00"));
    // The day's snapshot leaves out the tombstone, although both entries are stored under the same
    // date.
    EXPECT_EQ(snapshot.workDay.entries, std::vector<TimeEntry>{entry});
}

// The open entry is gone or already ended without a break: the keep-alive step lets go of it
// and the same tick opens a new one.

struct GoneCase {
    const char* name;
    bool store;
    bool tombstone;
    bool ended;
    friend void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }
};

class TickOpenEntryGone : public Tick, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(TickOpenEntryGone, OpensANewEntryAndLeavesTheOldOne) {
    const auto& c = GetParam();
    const Date last = at("2024-05-01 10:00:00");
    auto entry = openEntry(at("2024-05-01 09:00:00"), std::nullopt, last);
    if (c.tombstone) {
        entry.deletedAt = at("2024-05-01 09:59:00");
    }
    if (c.ended) {
        entry.endTime = at("2024-05-01 09:30:00");
    }
    if (c.store) {
        entries->save(entry);
    }
    // The state names the entry even in the case where it was not stored, which is how the tick
    // comes to look for something missing.
    trackingWith(last, entry);
    // Two seconds later on the same day and unlocked, so no break occurs and the closing path
    // cannot be what lets go of the entry.
    clock->set(addSeconds(last, 2));

    tick.execute();

    if (c.store) {
        // The whole entry is compared: an end at 09:30 must not be moved to the last tick here. On
        // a break it is, as EntryEndedBySomeoneElseGetsItsEndSetAgainOnABreak shows.
        EXPECT_EQ(stored(entry), entry);
    }
    expectNewEntryAtNow(std::nullopt, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, TickOpenEntryGone,
                         ::testing::Values(GoneCase{"tombstone", true, true, false},
                                           GoneCase{"never_stored", false, false, false},
                                           GoneCase{"ended_by_someone_else", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tick, TombstonedOpenEntryWhileLockedOnlyClearsTheIds) {
    const Date last = at("2024-05-01 10:00:00");
    auto entry = openEntry(at("2024-05-01 09:00:00"), std::nullopt, last);
    entry.deletedAt = at("2024-05-01 09:59:00");
    entries->save(entry);
    auto state = trackingWith(last, entry);
    // The flag matches the lock set below. Otherwise the lock would count as having just happened,
    // and the tick would take the break path instead of the keep-alive step.
    state.wasScreenLockedAtLastTick = true;
    states->save(state);
    screen->locked = true;
    clock->set(addSeconds(last, 2));

    tick.execute();

    EXPECT_EQ(states->load().activeEntryId, std::nullopt);
    // The tombstone stays exactly as stored and no second entry appears, because nothing opens
    // while the screen is locked.
    EXPECT_EQ(entries->allEntriesIncludingDeleted(), std::vector<TimeEntry>{entry});
}

TEST_F(Tick, EntryEndedBySomeoneElseGetsItsEndSetAgainOnABreak) {
    const Date last = at("2024-05-01 10:00:00");
    auto entry = openEntry(at("2024-05-01 09:00:00"));
    entry.endTime = at("2024-05-01 09:30:00");
    entries->save(entry);
    trackingWith(last, entry);
    // The hour since the last tick makes this a break, and the break writes the last tick as the
    // end without regard to the 09:30 already there.
    clock->set(at("2024-05-01 11:00:00"));

    tick.execute();

    EXPECT_EQ(stored(entry).endTime, last);
    EXPECT_EQ(stored(entry).updatedAt, clock->now());
    expectNewEntryAtNow(std::nullopt, nullptr);
}

TEST_F(Tick, BreakWithAnOpenEntryThatIsNotStoredOnlyClearsTheIds) {
    const Date last = at("2024-05-01 10:00:00");
    auto entry = openEntry(at("2024-05-01 09:00:00"));
    // The entry is named by the state but not saved, so the break finds nothing to close.
    trackingWith(last, entry);
    // The lock keeps a new entry from opening, so an empty store proves that the missing entry was
    // not written back either.
    screen->locked = true;
    clock->set(at("2024-05-01 11:00:00"));

    tick.execute();

    EXPECT_TRUE(entries->allEntriesIncludingDeleted().empty());
    EXPECT_EQ(states->load().activeEntryId, std::nullopt);
    EXPECT_EQ(states->load().activeEntryDay, std::nullopt);
}

TEST_F(Tick, OpenEntryIdWithoutItsDayIsDroppedAndTrackingGoesOn) {
    const Date last = at("2024-05-01 10:00:00");
    // Its last change equals its start, 09:00:00. The repair therefore ends it at the minimum of
    // one second, 09:00:01, and not at the last tick, 10:00. No device record is stored, so the
    // entry counts as this device's and may be repaired.
    auto entry = openEntry(at("2024-05-01 09:00:00"));
    entries->save(entry);
    TrackingState state = trackingWith(last, entry);
    // Removing only the day leaves an id that cannot be looked up. The tick has to recover from
    // this half state instead of failing.
    state.activeEntryDay.reset();
    states->save(state);
    clock->set(at("2024-05-01 10:00:02"));

    tick.execute();

    // The orphan is ended by the repair and a new entry runs.
    EXPECT_EQ(stored(entry).endTime, at("2024-05-01 09:00:01"));
    const TrackingState after = states->load();
    // Has to be fatal, because the next line dereferences the id.
    ASSERT_TRUE(after.activeEntryId.has_value());
    EXPECT_NE(*after.activeEntryId, entry.id);
    EXPECT_TRUE(after.activeEntryDay.has_value());
}

// Keep-alive: a running entry's last change is refreshed once it is a minute old.

struct KeepAliveCase {
    const char* name;
    // Seconds between the entry's last change and now.
    double age;
    bool locked;
    bool refreshed;
    friend void PrintTo(const KeepAliveCase& c, std::ostream* os) { *os << c.name; }
};

class TickKeepAlive : public Tick, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(TickKeepAlive, RefreshesAtAMinute) {
    const auto& c = GetParam();
    const Date now = at("2024-05-01 10:00:00");
    auto entry = openEntry(at("2024-05-01 08:00:00"), std::nullopt, addSeconds(now, -c.age));
    entries->save(entry);
    // A last tick 2 s ago and a lock flag equal to the present lock rule out both kinds of break,
    // so the entry's age alone decides.
    auto state = trackingWith(addSeconds(now, -2), entry);
    state.wasScreenLockedAtLastTick = c.locked;
    states->save(state);
    screen->locked = c.locked;
    clock->set(now);

    tick.execute();

    auto after = stored(entry);
    EXPECT_TRUE(after.isRunning());
    // The locked row is an hour old and still must not be refreshed: the entry keeps running, but
    // its last change stands.
    EXPECT_EQ(after.updatedAt, c.refreshed ? now : entry.updatedAt);
    EXPECT_EQ(states->load().activeEntryId, entry.id);
}

// The limit is inclusive: 59.9 s leaves the entry alone, 60 s refreshes it.
INSTANTIATE_TEST_SUITE_P(Cases, TickKeepAlive,
                         ::testing::Values(KeepAliveCase{"under_a_minute", 59.9, false, false},
                                           KeepAliveCase{"exactly_a_minute", 60, false, true},
                                           KeepAliveCase{"an_hour", 3600, false, true},
                                           KeepAliveCase{"locked", 3600, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tick, SteadyTickWritesOnlyTheState) {
    const Date now = at("2024-05-01 10:00:00");
    // A last change 30 s ago is under the minute, so no refresh is due.
    auto entry = openEntry(at("2024-05-01 09:00:00"), std::nullopt, addSeconds(now, -30));
    entries->save(entry);
    trackingWith(addSeconds(now, -2), entry);
    clock->set(now);
    // Counted after the setup saves, so the difference below is the tick's alone. One more save
    // means the state only: neither the day record nor the device record may be rewritten every
    // two seconds.
    const int saves = storage->saveCount;

    auto snapshot = tick.execute();

    EXPECT_EQ(storage->saveCount, saves + 1);
    EXPECT_EQ(snapshot.workDay.entries, std::vector<TimeEntry>{entry});
}

// Crash repair: before a new entry opens, entries left open are ended at their last
// keep-alive, at least a second after their start, never after their day's end or now.

struct RepairCase {
    const char* name;
    // Goes through workspaceFor, so it may also be "not stored", which is no zone. That is why the
    // zone used to read the texts is a field of its own.
    const char* workspace;  // zone of the entry's workspace; none: the default workspace
    const char* zone;       // of the texts below
    const char* start;
    const char* updatedAt;
    const char* now;
    const char* end;  // none: left open
    friend void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }
};

class TickRepair : public Tick, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(TickRepair, EndsOrphanedEntries) {
    const auto& c = GetParam();
    const Date now = at(c.now, c.zone);
    auto orphan =
        openEntry(at(c.start, c.zone), workspaceFor(c.workspace), at(c.updatedAt, c.zone));
    entries->save(orphan);
    // Without an open entry in the state, the tick has no entry to close or keep alive, so any
    // change to the orphan comes from the repair. Without a last tick no gap can be measured
    // either.
    trackingWith(std::nullopt, std::nullopt);
    clock->set(now);

    tick.execute();

    auto after = stored(orphan);
    if (c.end != nullptr) {
        EXPECT_EQ(after.endTime, at(c.end, c.zone));
        EXPECT_EQ(after.updatedAt, now);
        // Built from the original so that any field changed besides the end and the last change
        // fails the comparison.
        auto expected = orphan;
        expected.endTime = after.endTime;
        expected.updatedAt = now;
        EXPECT_EQ(after, expected);
    } else {
        // An entry left open must not have its last change touched either.
        EXPECT_EQ(after, orphan);
    }
    expectNewEntryAtNow(std::nullopt, nullptr);
}

// The expected end is the last change, raised to at least start + 1 s, then capped by the day's
// end and by now. A change at 08:00:00.400 gives 08:00:01, one at 03:00 the next day gives
// midnight, and one at 09:30 with now at 09:00 gives 09:00. On the DST days, midnight plus 24 h
// would give 01:00 in March and 23:00 in October instead of the next midnight. Entries starting at
// or after now stay open.
INSTANTIATE_TEST_SUITE_P(
    Cases, TickRepair,
    ::testing::Values(
        RepairCase{"last_alive_at_1400", nullptr, "Europe/Berlin", "2024-05-01 08:00:00",
                   "2024-05-01 14:00:00", "2024-05-03 09:00:00", "2024-05-01 14:00:00"},
        RepairCase{"alive_under_a_second", nullptr, "Europe/Berlin", "2024-05-01 08:00:00",
                   "2024-05-01 08:00:00.400", "2024-05-03 09:00:00", "2024-05-01 08:00:01"},
        RepairCase{"never_kept_alive", nullptr, "Europe/Berlin", "2024-05-01 08:00:00",
                   "0001-01-01 00:00:00", "2024-05-03 09:00:00", "2024-05-01 08:00:01"},
        RepairCase{"alive_past_its_day", nullptr, "Europe/Berlin", "2024-05-01 20:00:00",
                   "2024-05-02 03:00:00", "2024-05-03 09:00:00", "2024-05-02 00:00:00"},
        RepairCase{"short_dst_day", nullptr, "Europe/Berlin", "2024-03-31 10:00:00",
                   "2024-04-01 10:00:00", "2024-04-02 09:00:00", "2024-04-01 00:00:00"},
        RepairCase{"long_dst_day", nullptr, "Europe/Berlin", "2024-10-27 10:00:00",
                   "2024-10-28 10:00:00", "2024-10-29 09:00:00", "2024-10-28 00:00:00"},
        RepairCase{"starts_in_the_repeated_hour", nullptr, "Europe/Berlin", "2024-10-27 02:30:00",
                   "2024-10-28 05:00:00", "2024-10-29 09:00:00", "2024-10-28 00:00:00"},
        RepairCase{"new_york_day", "America/New_York", "America/New_York", "2024-05-01 20:00:00",
                   "2024-05-02 03:00:00", "2024-05-03 09:00:00", "2024-05-02 00:00:00"},
        // The unknown zone falls back to Berlin, whose midnight comes before the 03:00 keep-alive;
        // New York's would not.
        RepairCase{"unknown_zone", "Mars/Olympus", "Europe/Berlin", "2024-05-01 20:00:00",
                   "2024-05-02 03:00:00", "2024-05-03 09:00:00", "2024-05-02 00:00:00"},
        RepairCase{"workspace_not_stored", "not stored", "Europe/Berlin", "2024-05-01 20:00:00",
                   "2024-05-02 03:00:00", "2024-05-03 09:00:00", "2024-05-02 00:00:00"},
        RepairCase{"never_after_now", nullptr, "Europe/Berlin", "2024-05-03 08:50:00",
                   "2024-05-03 09:30:00", "2024-05-03 09:00:00", "2024-05-03 09:00:00"},
        RepairCase{"starts_now", nullptr, "Europe/Berlin", "2024-05-03 09:00:00",
                   "2024-05-03 09:00:00", "2024-05-03 09:00:00", nullptr},
        RepairCase{"starts_later", nullptr, "Europe/Berlin", "2024-05-03 09:05:00",
                   "2024-05-03 09:05:00", "2024-05-03 09:00:00", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tick, RepairLeavesTombstonesAndWaitsForAnUnlockedScreen) {
    auto orphan = openEntry(at("2024-05-01 08:00:00"), std::nullopt, at("2024-05-01 14:00:00"));
    auto tombstone = openEntry(at("2024-05-01 09:00:00"));
    tombstone.deletedAt = at("2024-05-01 10:00:00");
    entries->save(orphan);
    entries->save(tombstone);
    trackingWith(std::nullopt, std::nullopt);
    screen->locked = true;
    clock->set(at("2024-05-03 09:00:00"));

    tick.execute();
    // Nothing opens while locked, and the repair runs only ahead of an opening, so the orphan is
    // still running.
    EXPECT_EQ(stored(orphan), orphan);

    screen->locked = false;
    // The locked tick did not touch the orphan's last change, so the repair two days later still
    // finds 14:00 as its end.
    clock->advance(2);
    tick.execute();
    EXPECT_EQ(stored(orphan).endTime, at("2024-05-01 14:00:00"));
    // The tombstone has no end, yet being deleted is enough to keep the repair away from it.
    EXPECT_EQ(stored(tombstone), tombstone);
}

// Another device's running entry, pulled by a sync, is that device's to end: the repair ends
// only entries this device opened. The record keeps what is not stored here (it may come back)
// and the end of what has ended (its end may not have reached the backend yet).
TEST_F(Tick, RepairEndsOnlyThisDevicesEntriesAndTheRecordFollows) {
    auto orphan = openEntry(at("2024-05-01 08:00:00"), std::nullopt, at("2024-05-01 14:00:00"));
    auto otherDevice =
        openEntry(at("2024-05-03 08:30:00"), std::nullopt, at("2024-05-03 08:59:00"));
    auto ended = openEntry(at("2024-05-02 08:00:00"));
    ended.endTime = at("2024-05-02 09:00:00");
    for (const auto& entry : {orphan, otherDevice, ended}) {
        entries->save(entry);
    }
    // The two entries below are in the record but not in storage. This one is already marked away;
    // the other is not, and shows how the mark gets set.
    const DeviceEntry wiped{Uuid::random(), at("2024-04-30 00:00:00"), true};
    const DeviceEntry notFound{Uuid::random(), at("2024-04-29 00:00:00")};
    // Saving a record first means the running entries are not adopted. The other device's entry is
    // not listed, and that alone has to protect it from the repair.
    devices->save({wiped, {orphan.id, orphan.day}, notFound, {ended.id, ended.day}});
    trackingWith(std::nullopt, std::nullopt);
    clock->set(at("2024-05-03 09:00:00"));

    tick.execute();

    EXPECT_EQ(stored(orphan).endTime, at("2024-05-01 14:00:00"));
    EXPECT_EQ(stored(otherDevice), otherDevice);
    const auto open = *openOfState();
    auto lookedFor = notFound;
    // Having looked for the entry without finding it, the tick marks it away but keeps it in the
    // record.
    lookedFor.away = true;
    // Order matters in this comparison: existing items keep their places and the new entry is
    // appended. The orphan's item gains the end the repair gave it, and the item of the already
    // ended entry takes over the end found in storage.
    EXPECT_EQ(devices->load(),
              (std::vector<DeviceEntry>{wiped,
                                        {orphan.id, orphan.day, false, at("2024-05-01 14:00:00")},
                                        lookedFor,
                                        {ended.id, ended.day, false, ended.endTime},
                                        {open.id, open.day}}));
}

// A store written before the record existed: its running entries count as this device's once,
// and from then on the record alone says which are.
TEST_F(Tick, AStoreWithoutTheRecordAdoptsItsRunningEntriesOnce) {
    auto orphan = openEntry(at("2024-05-01 08:00:00"), std::nullopt, at("2024-05-01 14:00:00"));
    entries->save(orphan);
    trackingWith(std::nullopt, std::nullopt);
    clock->set(at("2024-05-03 09:00:00"));
    tick.execute();
    EXPECT_EQ(stored(orphan).endTime, at("2024-05-01 14:00:00"));
    const auto first = *openOfState();
    // The adopted entry comes first with its repaired end, followed by the entry this tick opened,
    // which has no end yet.
    EXPECT_EQ(devices->load(),
              (std::vector<DeviceEntry>{{orphan.id, orphan.day, false, at("2024-05-01 14:00:00")},
                                        {first.id, first.day}}));

    // Later a running entry arrives that this device did not open, and the state lets go of
    // its own (as a project switch does): only its own is ended.
    auto arrived = openEntry(at("2024-05-03 08:00:00"), std::nullopt, at("2024-05-03 09:00:30"));
    entries->save(arrived);
    auto state = states->load();
    // With the ids gone the next tick opens a new entry, and that makes the repair run once more.
    state.activeEntryId.reset();
    state.activeEntryDay.reset();
    states->save(state);
    clock->advance(60);
    tick.execute();
    // The state no longer names the entry, so it gets no refresh although a minute has passed. Its
    // last change is still its start, 09:00:00, and the repair ends it at 09:00:01.
    EXPECT_EQ(stored(first).endTime, addSeconds(first.startTime, 1));
    EXPECT_EQ(stored(arrived), arrived);
}

TEST_F(Tick, ANewEntryThatCannotBeStoredLeavesTheRecordAsItWas) {
    trackingWith(std::nullopt, std::nullopt);
    // An empty record is not the same as none: with it stored, nothing is adopted, and the
    // comparison at the end has a known starting point.
    devices->save({});
    clock->set(at("2024-05-03 09:00:00"));
    storage->failingSaveKeys.insert("com.quorvel.timeEntries.2024-05-03");
    EXPECT_EQ(storageErrorOf([&] { tick.execute(); }), StorageError::Case::encodingFailed);
    // The record must not name an entry whose own save failed.
    EXPECT_EQ(devices->load(), std::vector<DeviceEntry>{});
}

// The clock set back: no entry ever ends before it starts.

TEST_F(Tick, ClockSetAheadThenBackNeverEndsAnEntryBeforeItStarts) {
    trackingWith(std::nullopt, std::nullopt);
    clock->set(at("2024-05-01 10:00:00"));
    // The clock moves on after every tick, the last one included, so afterwards it stands 2 s past
    // the last tick.
    auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            tick.execute();
            clock->advance(2);
        }
    };
    ticks(5);
    // The first ticks ran from 10:00:00 to 10:00:08 and the clock stands at 10:00:10. It now jumps
    // to 12:00:10, a break that closes the first entry at 10:00:08.
    clock->advance(2 * 3600);  // set two hours ahead
    ticks(5);
    const auto ahead = *openOfState();
    // Takes off the 2 s added after the last tick: the clock shows 12:00:20, the tick ran at
    // 12:00:18.
    const Date lastAhead = addSeconds(clock->now(), -2);
    // The clock goes from 12:00:20 to 11:00:20, before the open entry's start at 12:00:10. Closing
    // that entry at now would give it a negative length; closing it at the last tick, 12:00:18,
    // does not.
    clock->advance(-3600);  // then one hour back
    ticks(5);
    // The last tick was at 11:00:28 and the next one comes at 11:01:35, a gap of 67 s and so
    // another break.
    clock->advance(65);  // a pause of 65 s
    ticks(1);

    EXPECT_EQ(stored(ahead).endTime, lastAhead);
    const auto all = entries->allEntries();
    // They start at 10:00:00, 12:00:10, 11:00:20 and 11:01:35; each of the three breaks closed one
    // entry and opened the next, which leaves the last one running.
    EXPECT_EQ(all.size(), 4u);
    for (const auto& entry : all) {
        if (entry.endTime) {
            EXPECT_GE(secondsBetween(entry.startTime, *entry.endTime), 0);
        }
    }
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const TimeEntry& e) { return e.isRunning(); }), 1);
}

// A last tick before the open entry's start (tracking switched on again after the clock was
// set back) ends it at its start on the next break, not before.
TEST_F(Tick, ABreakNeverEndsTheOpenEntryBeforeItsStart) {
    auto entry = openEntry(at("2024-05-01 10:00:00"));
    entries->save(entry);
    trackingWith(at("2024-05-01 09:05:00"), entry);
    // The 25 minutes since 09:05 are a break. The last tick lies before the entry's start at
    // 10:00, so the start is used as the end and the length becomes zero instead of minus 55
    // minutes.
    clock->set(at("2024-05-01 09:30:00"));

    tick.execute();

    EXPECT_EQ(stored(entry).endTime, entry.startTime);
}

// A new entry's day is counted in the active workspace's zone and stored under the Berlin date
// of that day; the snapshot shows the record of now's Berlin date.

struct NewEntryCase {
    const char* name;
    const char* zone;  // of the active workspace; none: no workspace
    const char* now;   // in that zone (Berlin without one)
    // Berlin date in the storage key of the new entry, taken from the start of its day in the
    // workspace's zone.
    const char* recordDate;
    // Berlin date of now, whose record the snapshot shows. The two dates differ when the
    // workspace's day began on an earlier Berlin date.
    const char* snapshotDate;
    friend void PrintTo(const NewEntryCase& c, std::ostream* os) { *os << c.name; }
};

class TickNewEntry : public Tick, public ::testing::WithParamInterface<NewEntryCase> {};

TEST_P(TickNewEntry, DayFollowsTheWorkspaceZone) {
    const auto& c = GetParam();
    const char* zone = c.zone ? c.zone : "Europe/Berlin";
    const auto workspace = workspaceFor(c.zone);
    clock->set(at(c.now, zone));
    // Something already stored under the snapshot's date.
    TimeEntry earlier = openEntry(at(std::string(c.snapshotDate) + " 01:00:00"));
    // The entry is given an end so that the repair passes over it and it can be expected back
    // unchanged.
    earlier.endTime = addSeconds(earlier.startTime, 60);
    entries->save(earlier);
    trackingWith(std::nullopt, std::nullopt, workspace);

    auto snapshot = tick.execute();

    expectNewEntryAtNow(workspace, zone);
    auto open = *openOfState();
    EXPECT_EQ(entries->key(open.day), std::string("com.quorvel.timeEntries.") + c.recordDate);
    // The snapshot's date is the start of the day in the workspace's zone, even where its entries
    // come from another Berlin date.
    EXPECT_EQ(snapshot.workDay.date, startOfDay(clock->now(), zone));
    std::vector<TimeEntry> shown{earlier};
    // At 20:00 in New York it is 02:00 on 2 May in Berlin, but the New York day began at 06:00
    // Berlin time on 1 May. The new entry is stored under 1 May, the snapshot reads 2 May, and so
    // it shows only the earlier entry.
    if (std::string(c.recordDate) == c.snapshotDate) {
        shown.push_back(open);
    }
    EXPECT_EQ(snapshot.workDay.entries, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickNewEntry,
    ::testing::Values(NewEntryCase{"no_workspace", nullptr, "2024-05-01 10:00:00", "2024-05-01",
                                   "2024-05-01"},
                      // 20:00 in New York is 02:00 the next day in Berlin.
                      NewEntryCase{"new_york_at_2000", "America/New_York", "2024-05-01 20:00:00",
                                   "2024-05-01", "2024-05-02"},
                      // Tokyo's midnight is 17:00 the day before in Berlin.
                      NewEntryCase{"tokyo_at_0800", "Asia/Tokyo", "2024-05-02 08:00:00",
                                   "2024-05-01", "2024-05-02"}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures: the tick ends at the first throw; earlier entry writes stay, the state does not.

TEST_F(Tick, FailedSaveOfTheNewEntryKeepsRepairsAndTheOldState) {
    auto orphan = openEntry(at("2024-05-01 08:00:00"), std::nullopt, at("2024-05-01 14:00:00"));
    entries->save(orphan);
    trackingWith(at("2024-05-01 14:00:00"), std::nullopt);
    // Kept as raw text, so the later comparison shows that the state was not rewritten at all, not
    // merely that it reads the same.
    const std::string stateBefore = storage->rawData("com.quorvel.trackingState");
    clock->set(at("2024-05-03 09:00:00"));
    // Only the record of 3 May refuses to be saved. The orphan belongs to 1 May, so its repair can
    // be written before the new entry fails.
    storage->failingSaveKeys.insert("com.quorvel.timeEntries.2024-05-03");

    EXPECT_EQ(storageErrorOf([&] { tick.execute(); }), StorageError::Case::encodingFailed);

    EXPECT_EQ(stored(orphan).endTime, at("2024-05-01 14:00:00"));
    // The old state still carries the earlier tick time and names no open entry, so it does not
    // point to the entry that was not stored.
    EXPECT_EQ(storage->rawData("com.quorvel.trackingState"), stateBefore);
    EXPECT_EQ(storage->rawData("com.quorvel.timeEntries.2024-05-03"), "");
}

TEST_F(Tick, DamagedStateFailsTheTickAndIsLeftAlone) {
    // JSON cut off in the middle, so reading the state fails before the tick has anything to act
    // on.
    storage->putData("com.quorvel.trackingState", "{\"isEnabled\":");
    clock->set(at("2024-05-01 10:00:00"));
    const int saves = storage->saveCount;
    EXPECT_EQ(storageErrorOf([&] { tick.execute(); }), StorageError::Case::decodingFailed);
    // The damaged text must not be replaced by a default state, and nothing else may be written
    // either.
    EXPECT_EQ(storage->saveCount, saves);
    EXPECT_EQ(storage->rawData("com.quorvel.trackingState"), "{\"isEnabled\":");
}

// A damaged past day record holds nothing the repair could end: it is skipped, named once in
// the log by its key alone, and left as it is, so tracking goes on.
TEST_F(Tick, DamagedOtherDayIsSkippedByTheRepairAndTodaysEntryOpens) {
    const std::string damagedKey = "com.quorvel.timeEntries.2024-04-01";
    // The end is not a date, which makes the record unreadable. The note stands for a user's own
    // words and is looked for in the log further down.
    const std::string damaged = R"([{"note":"Arzttermin","endTime":"soon"}])";
    storage->putData(damagedKey, damaged);
    auto orphan = openEntry(at("2024-04-30 08:00:00"), std::nullopt, at("2024-04-30 12:00:00"));
    entries->save(orphan);
    trackingWith(at("2024-05-01 09:00:00"), std::nullopt);
    clock->set(at("2024-05-01 10:00:00"));

    auto snapshot = tick.execute();

    expectNewEntryAtNow(std::nullopt, "Europe/Berlin");
    EXPECT_EQ(snapshot.workDay.entries.size(), 1u);
    // A readable day after the damaged one is still repaired, so the skip covers one record and
    // does not stop the whole pass.
    EXPECT_EQ(stored(orphan).endTime, at("2024-04-30 12:00:00"));
    EXPECT_EQ(storage->rawData(damagedKey), damaged);
    ASSERT_EQ(log->errors.size(), 1u);
    EXPECT_NE(log->errors[0].find(damagedKey), std::string::npos);
    // The log may name the key but must not carry any content of the record, such as the note.
    EXPECT_EQ(log->errors[0].find("Arzttermin"), std::string::npos);
    // The tolerance belongs to the repair alone: reading the damaged day directly still throws.
    EXPECT_THROW(entries->entries(at("2024-04-01 12:00:00")), StorageError);

    // An opening tick again (the state forgot its entry, which the repair then ends).
    auto openingTick = [&] {
        // The repair runs only when an entry is about to open, so the state has to forget its
        // entry before each further pass over the damaged record.
        auto state = states->load();
        state.activeEntryId.reset();
        state.activeEntryDay.reset();
        states->save(state);
        // The forgotten entry is ended one second after its start, so two seconds keep it clear of
        // the next one.
        clock->advance(2);
        tick.execute();
        EXPECT_TRUE(openOfState().has_value());
    };
    openingTick();
    // The second pass met the same damage and must not log it again, or every opening would add a
    // line.
    EXPECT_EQ(log->errors.size(), 1u);

    // Mended, then damaged anew: named again.
    storage->putData(damagedKey, "[]");
    // This pass has to run while the record is readable; it is what makes the later damage count
    // as new.
    openingTick();
    storage->putData(damagedKey, "[1]");
    openingTick();
    // One error for each time the record became damaged, over four passes in all.
    EXPECT_EQ(log->errors.size(), 2u);
}

TEST_F(Tick, DamagedTodayFailsEveryTickAfterStoringTheState) {
    storage->putData("com.quorvel.timeEntries.2024-05-01", "[1]");
    auto state = trackingWith(at("2024-05-01 09:59:58"), std::nullopt);
    // With tracking off no entry is opened or saved, so the failure comes from reading today's
    // record for the snapshot, after the state has been stored.
    state.isEnabled = false;
    states->save(state);
    clock->set(at("2024-05-01 10:00:00"));
    EXPECT_EQ(storageErrorOf([&] { tick.execute(); }), StorageError::Case::decodingFailed);
    // The stored tick time is now although execute() threw, which shows that the state is saved
    // before the day is read.
    EXPECT_EQ(states->load().lastTickDate, clock->now());
    EXPECT_EQ(storage->rawData("com.quorvel.timeEntries.2024-05-01"), "[1]");
}

// Without a usable zone for the active workspace, days are counted in Berlin.

struct FallbackCase {
    const char* name;
    Uuid workspace;
    const char* storedList;  // none: the fixture's list
    friend void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }
};

class TickFallbackZone : public Tick, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(TickFallbackZone, CountsBerlinDays) {
    if (GetParam().storedList != nullptr) {
        // Overwrites the list SetUp has just saved, so even the New York workspace can no longer
        // be looked up.
        storage->putData("com.quorvel.workspaces", GetParam().storedList);
    }
    trackingWith(std::nullopt, std::nullopt, GetParam().workspace);
    // 20:00 on 1 May in New York is 02:00 on 2 May in Berlin. The two zones give different days at
    // this moment, so a day counted in New York would fail the test.
    clock->set(at("2024-05-01 20:00:00", "America/New_York"));

    auto snapshot = tick.execute();

    // Only the zone falls back: the new entry still carries the active workspace's id, even if
    // that workspace is not stored.
    expectNewEntryAtNow(GetParam().workspace, "Europe/Berlin");
    EXPECT_EQ(snapshot.workDay.date, at("2024-05-02 00:00:00"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TickFallbackZone,
                         ::testing::Values(FallbackCase{"unknown_zone", kUnknownZone, nullptr},
                                           FallbackCase{"workspace_not_stored", kNotStored,
                                                        nullptr},
                                           FallbackCase{"unreadable_list", kNewYork, "not json"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A working morning: steady ticks keep one entry alive, sleep closes it, wake opens the next.
TEST_F(Tick, WorkingMorning) {
    trackingWith(std::nullopt, std::nullopt);
    clock->set(at("2024-05-01 09:00:00"));
    tick.execute();
    const auto first = *openOfState();

    std::vector<Date> refreshes;
    // 90 ticks of 2 s cover 180 s, from 09:00:02 to 09:03:00, without one gap long enough to
    // break.
    for (int i = 0; i < 90; ++i) {
        clock->advance(2);
        tick.execute();
        auto open = *openOfState();
        EXPECT_EQ(open.id, first.id);
        // Adds a time only when it changed, so the list holds the start value and then one item
        // per refresh. The last tick falls exactly on 09:03:00 and brings the fourth.
        if (refreshes.empty() || open.updatedAt != refreshes.back()) {
            refreshes.push_back(open.updatedAt);
        }
    }
    EXPECT_EQ(refreshes, (std::vector<Date>{at("2024-05-01 09:00:00"), at("2024-05-01 09:01:00"),
                                            at("2024-05-01 09:02:00"), at("2024-05-01 09:03:00")}));

    // Here the clock moves before each tick, not after it, so its present time is that of the last
    // tick and needs no correction.
    const Date lastBeforeSleep = clock->now();
    clock->advance(45 * 60);
    auto snapshot = tick.execute();

    EXPECT_EQ(stored(first).endTime, lastBeforeSleep);
    // Has to be fatal, because the next line reads the second entry.
    ASSERT_EQ(snapshot.workDay.entries.size(), 2u);
    EXPECT_EQ(snapshot.workDay.entries[1].startTime, clock->now());
    // The first entry ran from 09:00:00 to 09:03:00, 180 s. The second starts at this very moment
    // and adds nothing, and the 45 minutes of sleep count for neither.
    EXPECT_DOUBLE_EQ(snapshot.workDay.totalWorkedDuration(clock->now(), defaultTimeZone()), 180);
}

}  // namespace
}  // namespace quorvel
