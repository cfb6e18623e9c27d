/*
 * Checks what switching, pausing, resuming, enabling and creating projects do to the stored state,
 * entries, projects and recent list. A switch validates its target, closes the running entry,
 * saves the state without an active entry and then updates the recent list; it opens no new entry.
 * Resuming picks a target from the project remembered at the last pause and follows the same
 * rules. The tests set the clock by hand, and failing writes or damaged records show which steps
 * have already taken effect. The last test checks that state accesses share one record lock.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "core/messages/DomainValidationError.h"
#include "support/Dates.h"
#include "support/TrackingCore.h"

namespace quorvel {
namespace {

using test::at;
using Case = DomainValidationError::Case;

const Uuid kWorkspace = Uuid::fromLiteral("AAAAAAAA-0000-4000-8000-000000000001");
const Uuid kOtherWorkspace = Uuid::fromLiteral("BBBBBBBB-0000-4000-8000-000000000002");

// Turns a validation error into a value that can be compared; nullopt means that the call went
// through. Only DomainValidationError is caught, so a StorageError passes on to the caller and is
// not mistaken for a rejected input.
template <class F>
std::optional<Case> validationFailure(F&& run) {
    try {
        run();
    } catch (const DomainValidationError& error) {
        return error.value();
    }
    return std::nullopt;
}

class TrackingUseCases : public ::testing::Test {
  protected:
    Date now() { return core.clock->now(); }
    // Loads from the repository on each call, so a test compares what was persisted. A copy taken
    // earlier, such as "before", does not follow later changes.
    TrackingState state() { return core.states->load(); }
    // Searches the entry's own day by id and returns the stored version, since the caller's copy
    // still shows the entry as it was when it started. An entry that is not in that day's list
    // gives nullopt.
    std::optional<TimeEntry> storedEntry(const TimeEntry& entry) {
        for (const auto& e : core.entries->entries(entry.day)) {
            if (e.id == entry.id) {
                return e;
            }
        }
        return std::nullopt;
    }

    test::TrackingCore core{at("2024-05-06 09:00:00")};
    Project a = test::makeProject("A");
    Project b = test::makeProject("B");

    // Both projects have to be in the stored list before a test runs, because switching to a
    // project that is not built in looks it up there.
    void SetUp() override {
        core.storeProject(a);
        core.storeProject(b);
    }
};

TEST_F(TrackingUseCases, SwitchClosesRunningEntryAtNowAndLeavesNoEntryOpen) {
    const TimeEntry running = core.startEntry(a.id, at("2024-05-06 08:00:00"));
    TrackingState before = state();
    // Set to a value that differs from the initial state, so a switch that rebuilt the state from
    // defaults would be noticed.
    before.wasScreenLockedAtLastTick = true;
    core.states->save(before);
    core.clock->advance(30);

    core.switchProject->execute(b.id);

    const auto closed = storedEntry(running);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->endTime, now());
    EXPECT_EQ(closed->updatedAt, now());

    // Describes the result as the old state plus four changes. Fields not named here, such as the
    // screen lock flag, must survive the switch.
    TrackingState expected = before;
    expected.activeProjectId = b.id;
    expected.activeEntryId.reset();
    expected.activeEntryDay.reset();
    expected.lastTickDate = now();
    EXPECT_EQ(state(), expected);
    // Only the target of a switch enters the list. Project a was started directly by the helper
    // and so is missing.
    EXPECT_EQ(core.recentIds(), std::vector<Uuid>{b.id});
}

// The clock was set back since the last tick: the entry ends at the last tick, as a tick would
// end it, and never before its start.
TEST_F(TrackingUseCases, SwitchAfterTheClockWasSetBackNeverEndsBeforeTheLastTickOrTheStart) {
    // Hides the alias Case for validation errors within this test.
    struct Case {
        const char* name;
        const char* lastTick;
        const char* now;
        const char* end;
    };
    // The end is the latest of now, last tick and start. In the first case these are 08:10, 08:30
    // and 08:00, giving 08:30. In the second they are 07:55, 07:50 and 08:00, giving 08:00, an
    // entry of zero length and not a negative one.
    for (const Case c : {Case{"since_the_last_tick", "2024-05-06 08:30:00", "2024-05-06 08:10:00",
                              "2024-05-06 08:30:00"},
                         Case{"before_the_start", "2024-05-06 07:50:00", "2024-05-06 07:55:00",
                              "2024-05-06 08:00:00"}}) {
        const TimeEntry running = core.startEntry(a.id, at("2024-05-06 08:00:00"));
        TrackingState before = state();
        before.lastTickDate = at(c.lastTick);
        core.states->save(before);
        core.clock->set(at(c.now));

        core.switchProject->execute(b.id);

        EXPECT_EQ(storedEntry(running)->endTime, at(c.end)) << c.name;
        core.switchProject->execute(a.id);
    }
}

TEST_F(TrackingUseCases, SwitchWithoutRunningEntryChangesOnlyStateAndRecentList) {
    core.enableTracking->execute();
    const auto daysBefore = core.entries->allEntriesIncludingDeleted();
    // Counting saves also catches a write that stores the same content again, which comparing
    // contents would miss.
    const int savesBefore = core.storage->saveCount;

    core.switchProject->execute(a.id);

    EXPECT_EQ(core.storage->saveCount, savesBefore + 2);  // the state and the recent list
    EXPECT_EQ(core.entries->allEntriesIncludingDeleted(), daysBefore);
    EXPECT_EQ(state().activeProjectId, a.id);
    EXPECT_EQ(core.recentIds(), std::vector<Uuid>{a.id});
}

TEST_F(TrackingUseCases, SwitchingToTheActiveProjectWritesNothing) {
    const TimeEntry running = core.startEntry(a.id, at("2024-05-06 08:00:00"));
    const TrackingState before = state();
    const int savesBefore = core.storage->saveCount;
    core.clock->advance(30);

    core.switchProject->execute(a.id);

    EXPECT_EQ(core.storage->saveCount, savesBefore);
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(storedEntry(running)->isRunning());
    EXPECT_TRUE(core.recentIds().empty());
}

TEST_F(TrackingUseCases, SelectingTheActiveProjectAfterItWasArchivedThrows) {
    core.startEntry(a.id, at("2024-05-06 08:00:00"));
    a.isArchived = true;
    core.storeProject(a);

    // The archive check comes before the shortcut for the project that is already active. With the
    // order reversed, this call would return quietly, as in the test above.
    EXPECT_EQ(validationFailure([&] { core.switchProject->execute(a.id); }), Case::projectArchived);
}

TEST_F(TrackingUseCases, PauseRemembersTheProjectAndResumeReturnsToIt) {
    core.startEntry(a.id, at("2024-05-06 08:00:00"));

    core.switchProject->execute(Project::pauseProjectId);
    EXPECT_EQ(state().activeProjectId, Project::pauseProjectId);
    EXPECT_EQ(state().lastActiveProjectIdBeforePause, a.id);

    core.resumeFromPause->execute();
    EXPECT_EQ(state().activeProjectId, a.id);
    // Resuming keeps the memory; only the next pause replaces it.
    EXPECT_EQ(state().lastActiveProjectIdBeforePause, a.id);
    // The newest project comes first: the pause went in, then resuming put a in front of it.
    EXPECT_EQ(core.recentIds(), (std::vector<Uuid>{a.id, Project::pauseProjectId}));
}

TEST_F(TrackingUseCases, LeavingThePauseForAnotherProjectKeepsTheRememberedOne) {
    core.startEntry(a.id, at("2024-05-06 08:00:00"));
    core.switchProject->execute(Project::pauseProjectId);
    core.switchProject->execute(b.id);
    EXPECT_EQ(state().lastActiveProjectIdBeforePause, a.id);

    // The remembered project is replaced on entering the pause, with whatever was active just
    // before. Here that is b, so a is forgotten only now.
    core.switchProject->execute(Project::pauseProjectId);
    EXPECT_EQ(state().lastActiveProjectIdBeforePause, b.id);
}

// Pairs the kind of project remembered at the pause with the expected target. Expect::remembered
// stands for the id built in the test, which is not known when the table is set up.
struct ResumeCase {
    const char* label;
    enum class Remembered { none, workTime, pause, live, deleted, archived } remembered;
    enum class Expect { workTime, pause, remembered } expected;
    friend void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.label; }
};

class ResumeTarget : public TrackingUseCases, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTarget, ChoosesTheRememberedProjectOnlyWhileItIsUsable) {
    using R = ResumeCase::Remembered;
    using E = ResumeCase::Expect;
    std::optional<Uuid> remembered;
    switch (GetParam().remembered) {
        case R::none:
            break;
        case R::workTime:
            remembered = Project::workTimeProjectId;
            break;
        case R::pause:
            remembered = Project::pauseProjectId;
            break;
        case R::live:
            remembered = a.id;
            break;
        case R::deleted:
            // A new random id is in no stored list, which is just how a deleted project looks to
            // the lookup.
            remembered = Uuid::random();
            break;
        case R::archived:
            a.isArchived = true;
            core.storeProject(a);
            remembered = a.id;
            break;
    }
    // The dereference is reached only for Expect::remembered, which the table uses only with a
    // live project, so the optional is filled.
    const Uuid expected = GetParam().expected == E::workTime ? Project::workTimeProjectId
                          : GetParam().expected == E::pause  ? Project::pauseProjectId
                                                             : *remembered;
    // Tests the choice by itself first; the rest of the test checks that execute() acts on the
    // same choice.
    EXPECT_EQ(core.resumeFromPause->resumeTarget(remembered), expected);

    if (GetParam().expected == E::pause) {
        return;  // resuming into the pause is only reachable through a hand-edited state
    }
    TrackingState paused = state();
    paused.activeProjectId = Project::pauseProjectId;
    paused.lastActiveProjectIdBeforePause = remembered;
    core.states->save(paused);
    core.resumeFromPause->execute();
    EXPECT_EQ(state().activeProjectId, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeTarget,
    ::testing::Values(
        ResumeCase{"none", ResumeCase::Remembered::none, ResumeCase::Expect::workTime},
        ResumeCase{"workTime", ResumeCase::Remembered::workTime, ResumeCase::Expect::workTime},
        ResumeCase{"pause", ResumeCase::Remembered::pause, ResumeCase::Expect::pause},
        ResumeCase{"live", ResumeCase::Remembered::live, ResumeCase::Expect::remembered},
        ResumeCase{"deleted", ResumeCase::Remembered::deleted, ResumeCase::Expect::workTime},
        ResumeCase{"archived", ResumeCase::Remembered::archived, ResumeCase::Expect::workTime}),
    [](const auto& info) { return std::string(info.param.label); });

// Falling back to work time covers a deleted or archived project but not one from another
// workspace. There the switch is rejected, and the pause stays active with its memory intact.
TEST_F(TrackingUseCases, ResumeToAProjectOfAnotherWorkspaceFails) {
    const Project foreign = test::makeProject("Foreign", kOtherWorkspace);
    core.storeProject(foreign);
    TrackingState paused = state();
    paused.activeWorkspaceId = kWorkspace;
    paused.activeProjectId = Project::pauseProjectId;
    paused.lastActiveProjectIdBeforePause = foreign.id;
    core.states->save(paused);

    EXPECT_EQ(validationFailure([&] { core.resumeFromPause->execute(); }),
              Case::projectNotInActiveWorkspace);
    EXPECT_EQ(state(), paused);
}

// An empty expected value means that the switch is allowed; an empty activeWorkspace means that no
// workspace has been chosen.
struct ProjectWorkspaceCase {
    const char* label;
    std::optional<Uuid> activeWorkspace;
    Uuid projectWorkspace;
    bool archived;
    std::optional<Case> expected;
    friend void PrintTo(const ProjectWorkspaceCase& c, std::ostream* os) { *os << c.label; }
};

class SwitchValidation : public TrackingUseCases,
                         public ::testing::WithParamInterface<ProjectWorkspaceCase> {};

TEST_P(SwitchValidation, RejectedProjectsLeaveTheRunningEntryOpen) {
    const auto& param = GetParam();
    const Project target = test::makeProject("Target", param.projectWorkspace, param.archived);
    core.storeProject(target);
    const TimeEntry running =
        core.startEntry(a.id, at("2024-05-06 08:00:00"), param.activeWorkspace);
    const TrackingState before = state();

    const auto failure = validationFailure([&] { core.switchProject->execute(target.id); });

    EXPECT_EQ(failure, param.expected);
    // A rejection has to come before the first write: the state is equal as a whole, the entry
    // still runs and the recent list is empty.
    if (failure) {
        EXPECT_EQ(state(), before);
        EXPECT_TRUE(storedEntry(running)->isRunning());
        EXPECT_TRUE(core.recentIds().empty());
    } else {
        EXPECT_EQ(state().activeProjectId, target.id);
    }
}

// A project passes if no workspace is active, if it belongs to the active one, or if it belongs to
// the system workspace. The last case breaks two rules at once and fixes their order: being
// archived is reported ahead of the wrong workspace.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchValidation,
    ::testing::Values(ProjectWorkspaceCase{"foreignWorkspace", kWorkspace, kOtherWorkspace, false,
                                           Case::projectNotInActiveWorkspace},
                      ProjectWorkspaceCase{"defaultWorkspace", kWorkspace,
                                           Workspace::systemWorkspaceId, false, std::nullopt},
                      ProjectWorkspaceCase{"activeWorkspace", kWorkspace, kWorkspace, false,
                                           std::nullopt},
                      ProjectWorkspaceCase{"noActiveWorkspace", std::nullopt, kOtherWorkspace,
                                           false, std::nullopt},
                      ProjectWorkspaceCase{"archived", std::nullopt, Workspace::systemWorkspaceId,
                                           true, Case::projectArchived},
                      ProjectWorkspaceCase{"archivedBeatsWorkspace", kWorkspace, kOtherWorkspace,
                                           true, Case::projectArchived}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TrackingUseCases, UnknownProjectIsNotFound) {
    EXPECT_EQ(validationFailure([&] { core.switchProject->execute(Uuid::random()); }),
              Case::projectNotFound);
}

TEST_F(TrackingUseCases, BuiltInsNeverFailValidationEvenWhenTheProjectListIsUnreadable) {
    core.startEntry(a.id, at("2024-05-06 08:00:00"));
    // The built-in projects must not depend on this list, or a damaged list would keep the user
    // from pausing or going back to work.
    core.damageProjectList();

    core.switchProject->execute(Project::pauseProjectId);
    core.switchProject->execute(Project::workTimeProjectId);
    EXPECT_EQ(state().activeProjectId, Project::workTimeProjectId);

    // Any other project needs the list, and its error comes through unchanged.
    EXPECT_THROW(core.switchProject->execute(b.id), StorageError);
}

// The recent list is the last write. Its error reaches the caller, but nothing is rolled back, so
// a caller that sees the exception must not assume that the old project is still active.
TEST_F(TrackingUseCases, FailingRecentListWriteLeavesTheSwitchInPlace) {
    const TimeEntry running = core.startEntry(a.id, at("2024-05-06 08:00:00"));
    core.failRecentListWrites();
    core.clock->advance(5);

    EXPECT_THROW(core.switchProject->execute(b.id), StorageError);

    EXPECT_EQ(storedEntry(running)->endTime, now());
    EXPECT_EQ(state().activeProjectId, b.id);
    EXPECT_FALSE(state().activeEntryId);
}

// The entry is saved before the state. If the state write fails, the state points to an entry that
// is already closed; in the opposite order, a failure could leave an open entry that no state
// refers to.
TEST_F(TrackingUseCases, FailingStateWriteKeepsTheClosedEntry) {
    const TimeEntry running = core.startEntry(a.id, at("2024-05-06 08:00:00"));
    core.storage->failingSaveKeys.insert(std::string(kTrackingStateKey));

    EXPECT_THROW(core.switchProject->execute(b.id), StorageError);

    EXPECT_EQ(storedEntry(running)->endTime, now());
    // The state still names the closed entry; the next tick clears it.
    EXPECT_EQ(state().activeEntryId, running.id);
    EXPECT_EQ(state().activeProjectId, a.id);
    EXPECT_TRUE(core.recentIds().empty());
}

TEST_F(TrackingUseCases, UndecodableStateFailsEveryActionAndStaysAsItWas) {
    const auto listBefore = core.projects->fetchAll();
    // Valid JSON with a text where a boolean belongs, so it is the decoding that fails and not the
    // parsing.
    core.storage->putData(std::string(kTrackingStateKey), "{\"isEnabled\":\"yes\"}");

    EXPECT_THROW(core.enableTracking->execute(), StorageError);
    EXPECT_THROW(core.switchProject->execute(Project::pauseProjectId), StorageError);
    EXPECT_THROW(core.resumeFromPause->execute(), StorageError);
    // Creating a project reads the state as well, to find the active workspace. That read has to
    // come before the project is stored, or the list compared below would have grown.
    EXPECT_THROW(core.createProject->execute("C", "112233", "", ""), StorageError);

    EXPECT_EQ(core.storage->rawData(std::string(kTrackingStateKey)), "{\"isEnabled\":\"yes\"}");
    EXPECT_EQ(core.projects->fetchAll(), listBefore);
    EXPECT_TRUE(core.recentIds().empty());
}

TEST_F(TrackingUseCases, EnablingTwiceOnlyMovesTheLastTickTime) {
    const TimeEntry running = core.startEntry(a.id, at("2024-05-06 08:00:00"));
    // Disabled while an entry is still open, to show that enabling neither closes that entry nor
    // drops it from the state.
    TrackingState disabled = state();
    disabled.isEnabled = false;
    core.states->save(disabled);

    core.enableTracking->execute();
    TrackingState expected = disabled;
    expected.isEnabled = true;
    expected.lastTickDate = now();
    EXPECT_EQ(state(), expected);

    core.clock->advance(90);
    // Already enabled, so the flag stays as it is, but the call is not skipped: the last tick
    // still moves to the current time.
    core.enableTracking->execute();
    expected.lastTickDate = now();
    EXPECT_EQ(state(), expected);
    EXPECT_TRUE(storedEntry(running)->isRunning());
}

TEST_F(TrackingUseCases, EnableAutoLaunchSwitchesLaunchAtLoginOn) {
    core.enableAutoLaunch->execute();
    // Two effects are needed: the stored setting, and exactly one request to the login item to
    // switch on.
    EXPECT_TRUE(core.settings->loadSettings().launchAtLogin);
    EXPECT_EQ(core.loginItem->requests, std::vector<bool>{true});
}

TEST_F(TrackingUseCases, CreatedProjectIsTrimmedStampedAndInTheActiveWorkspace) {
    // Name, customer and notes lose their outer blanks and line breaks, while the space inside
    // "Kunde X" stays. The colour keeps its mixed case. With no active workspace, the project goes
    // to the system workspace.
    const Project plain = core.createProject->execute("  Kunde X \n", "a1B2c3", " ACME ", " n ");
    EXPECT_EQ(plain.name, "Kunde X");
    EXPECT_EQ(plain.colorHex, "a1B2c3");
    EXPECT_EQ(plain.customer, "ACME");
    EXPECT_EQ(plain.notes, "n");
    EXPECT_FALSE(plain.isDefault);
    EXPECT_FALSE(plain.isArchived);
    EXPECT_EQ(plain.updatedAt, now());
    EXPECT_EQ(plain.workspaceId, Workspace::systemWorkspaceId);
    EXPECT_EQ(core.storedProject(plain.id), plain);

    TrackingState inWorkspace = state();
    inWorkspace.activeWorkspaceId = kWorkspace;
    core.states->save(inWorkspace);
    // A name another project has already is accepted.
    const Project second = core.createProject->execute("A", "112233", "", "");
    EXPECT_EQ(second.workspaceId, kWorkspace);
    EXPECT_EQ(core.storedProject(second.id), second);
    EXPECT_NE(second.id, plain.id);
}

TEST_F(TrackingUseCases, RejectedFormWritesNothing) {
    const int savesBefore = core.storage->saveCount;
    const auto listBefore = core.projects->fetchAll();

    // Unlike the text fields, the colour is not trimmed, so one leading space makes it invalid.
    EXPECT_EQ(validationFailure([&] { core.createProject->execute("C", " 112233", "", ""); }),
              Case::invalidColorHex);
    // Both name and colour are bad here, and the name is reported. It is checked after trimming,
    // which leaves nothing of it.
    EXPECT_EQ(validationFailure([&] { core.createProject->execute(" \n ", "zz", "", ""); }),
              Case::emptyProjectName);

    EXPECT_EQ(core.storage->saveCount, savesBefore);
    EXPECT_EQ(core.projects->fetchAll(), listBefore);
}

/// Tells whether another thread could take the record lock right now.
class ProbedLock final : public RecordLocking {
  public:
    // The lock is held for as long as the returned object lives. The mutex is recursive so that a
    // use case holding it can call another that takes it again on the same thread.
    std::unique_lock<std::recursive_mutex> lockRecords() override {
        return std::unique_lock(mutex_);
    }
    // The attempt has to come from another thread, because the owner of a recursive mutex can lock
    // it again and would see it as free. std::launch::async guarantees that thread; a deferred
    // task would run in get() on the caller's own. Waiting for the result also means that the
    // probe has let go of the mutex before this returns.
    bool isHeldElsewhere() {
        return std::async(std::launch::async,
                          [this] {
                              std::unique_lock lock(mutex_, std::try_to_lock);
                              return !lock.owns_lock();
                          })
            .get();
    }

  private:
    std::recursive_mutex mutex_;
};

/// Notes, for each read and write of the tracking state, whether the record lock was held.
class LockCheckingStates final : public TrackingStateRepositoryProtocol {
  public:
    LockCheckingStates(std::shared_ptr<TrackingStateRepositoryProtocol> inner,
                       std::shared_ptr<ProbedLock> lock)
        : inner_(std::move(inner)), lock_(std::move(lock)) {}
    TrackingState load() override {
        // Probes before forwarding, so an access is noted even if the wrapped repository throws.
        accessesUnderLock.push_back(lock_->isHeldElsewhere());
        return inner_->load();
    }
    void save(const TrackingState& state) override {
        accessesUnderLock.push_back(lock_->isHeldElsewhere());
        inner_->save(state);
    }
    std::vector<bool> accessesUnderLock;

  private:
    std::shared_ptr<TrackingStateRepositoryProtocol> inner_;
    std::shared_ptr<ProbedLock> lock_;
};

TEST_F(TrackingUseCases, StateReadsAndWritesHappenUnderTheRecordLock) {
    auto lock = std::make_shared<ProbedLock>();
    auto states = std::make_shared<LockCheckingStates>(core.states, lock);
    // One lock and one wrapped repository go to all four use cases. Resuming receives this same
    // switch object, so the accesses made by its inner switch are counted too.
    auto switchProject = std::make_shared<SwitchProjectUseCase>(core.entries, states, core.projects,
                                                                core.clock, lock);
    EnableTrackingUseCase enable(states, core.clock, lock);
    ResumeFromPauseUseCase resume(states, core.projects, switchProject, lock);
    CreateProjectUseCase create(core.projects, states, core.clock, lock);

    enable.execute();
    switchProject->execute(Project::pauseProjectId);
    resume.execute();
    create.execute("C", "112233", "", "");

    // Without the exact count, the loop below would also pass on an empty list.
    EXPECT_EQ(states->accessesUnderLock.size(), 8u);  // 2 + 2 + (1 + 2) + 1
    for (bool held : states->accessesUnderLock) {
        EXPECT_TRUE(held);
    }
    // Once all calls have returned, another thread can take the lock again, so no use case has
    // kept it.
    EXPECT_FALSE(lock->isHeldElsewhere());
}

}  // namespace
}  // namespace quorvel
