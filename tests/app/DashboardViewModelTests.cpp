/*
 * Checks how DashboardViewModel turns tracking snapshots and user actions into the totals, rows,
 * messages and form state of the dashboard. A fixture joins the view model to the two fakes and to
 * a clock read from the member now, so time moves when a test sets it. Published snapshots reach
 * the view model through the Qt event queue: a test publishes, calls deliver() and then looks at
 * properties and signal counts. Actions go the other way, into the fake's call log, and end in a
 * new snapshot or a preset exception.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>
#include <stdexcept>

#include "DashboardFakes.h"
#include "core/messages/AppError.h"
#include "core/messages/DomainValidationError.h"
#include "core/storage/StorageError.h"
#include "support/Dates.h"
#include "viewmodels/DashboardViewModel.h"

namespace quorvel {
namespace {

// Places a clock text on one fixed day in UTC, so the totals below can be worked out by hand:
// 09:00:00 to 09:30:00 is 1800 seconds.
Date t(const std::string& clock) {
    return test::at("2024-05-01 " + clock, "UTC");
}

// The texts are spelled out here rather than taken from the code under test, so a changed message
// makes the tests fail. They must stay above failureCases, which copies them while the globals are
// initialised in order of definition.
const QString kValidationMessage =
    QStringLiteral("Eingabe konnte nicht verarbeitet werden. Bitte Angaben prüfen.");
const QString kNetworkMessage =
    QStringLiteral("Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen.");
const QString kUnknownMessage = QStringLiteral("Unbekannter Fehler. Bitte erneut versuchen.");

TimeEntry entry(const Uuid& projectId, Date start, std::optional<Date> end) {
    TimeEntry e;
    e.id = Uuid::random();
    e.projectId = projectId;
    e.startTime = start;
    e.endTime = end;
    return e;
}

// Starts each test with tracking enabled and the clock at 10:00. No view model exists until
// makeViewModel() is called, which lets a test prepare projects and snapshots first.
class DashboardViewModelTest : public ::testing::Test {
  protected:
    DashboardViewModelTest() {
        TrackingSnapshot snapshot;
        snapshot.workDay.date = defaultTimeZone().startOfDay(t("12:00:00"));
        snapshot.state = TrackingState::initial();
        snapshot.state.isEnabled = true;
        tracking = std::make_shared<test::FakeWorkTrackingService>(snapshot);
    }

    DashboardViewModel& makeViewModel() {
        // The function reads the member at call time, so a test moves time by assigning now. It
        // captures the fixture, which must outlive the view model.
        viewModel = std::make_unique<DashboardViewModel>(tracking, projects, [this] {
            ++clockReads;
            return now;
        });
        deliver();
        return *viewModel;
    }

    /// Runs the queued snapshot deliveries.
    static void deliver() { QCoreApplication::processEvents(); }

    /// What the display timer does once a second.
    void fireDisplayTimer() {
        // Finds the timer as a QObject child of the view model. QTimer::timeout is a private
        // signal, so it is called by name; the connected slots run at once, and the timer's own
        // schedule is not altered by the call.
        auto* timer = viewModel->findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        QMetaObject::invokeMethod(timer, "timeout");
    }

    // Replaces the day's entries and keeps the tracking state; publishState() does the reverse.
    void publishEntries(std::vector<TimeEntry> entries) {
        auto snapshot = tracking->currentSnapshot();
        snapshot.workDay.entries = std::move(entries);
        tracking->publish(snapshot);
        deliver();
    }

    void publishState(const TrackingState& state) {
        auto snapshot = tracking->currentSnapshot();
        snapshot.state = state;
        tracking->publish(snapshot);
        deliver();
    }

    /// Leaves a message in the action error, as an earlier failed action would.
    void failOnce(DashboardViewModel& vm) {
        // The fake throws before it changes its snapshot, so only the message remains. Emptying
        // the log afterwards lets a test compare the whole log with the calls it makes itself.
        tracking->failure = std::make_exception_ptr(std::runtime_error("boom"));
        vm.enableTracking();
        tracking->failure = nullptr;
        tracking->calls.clear();
        ASSERT_EQ(vm.actionError(), kUnknownMessage);
    }

    Date now = t("10:00:00");
    /// How often the view model made by `makeViewModel` read its clock: every snapshot it
    /// takes in does.
    int clockReads = 0;
    std::shared_ptr<test::FakeWorkTrackingService> tracking;
    std::shared_ptr<test::FakeProjectService> projects =
        std::make_shared<test::FakeProjectService>();
    // Keep this last: members are destroyed in reverse order, so the view model goes before the
    // clock value its function reads and before the fixture's hold on the fakes ends.
    std::unique_ptr<DashboardViewModel> viewModel;
};

// Ticks that cannot write the store stop tracking without any action of the user's: the
// panel says so with the text of a failed save, until a tick succeeds again.
TEST_F(DashboardViewModelTest, FailingTicksShowTheStorageErrorUntilTheyWorkAgain) {
    auto& vm = makeViewModel();
    EXPECT_TRUE(vm.storageError().isEmpty());
    QSignalSpy changed(&vm, &DashboardViewModel::storageErrorChanged);

    // The path and the database text stay out of the panel, which shows the general message
    // instead.
    tracking->tickFailure.send(std::make_exception_ptr(StorageError::encodingFailed(
        "cannot write /d/defaults.sqlite3: database or disk is full")));
    deliver();
    EXPECT_EQ(vm.storageError(), kUnknownMessage);
    // An action clears only its own message.
    vm.togglePause();
    EXPECT_EQ(vm.storageError(), kUnknownMessage);

    tracking->tickFailure.send(nullptr);
    deliver();
    EXPECT_TRUE(vm.storageError().isEmpty());
    // One change to the message and one back to empty; the pause in between announced nothing.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(DashboardViewModelTest, StartsWithTheServiceSnapshotAndItsTotals) {
    const auto alpha = projects->add("Alpha");
    // No view model exists yet, so this only sets the value the subject holds. At 10:00 the open
    // entry has run 900 seconds, and with the finished 1800 the day comes to 2700.
    publishEntries({entry(alpha.id, t("09:00:00"), t("09:30:00")),
                    entry(alpha.id, t("09:45:00"), std::nullopt)});
    // Totals are right before any event is processed.
    DashboardViewModel vm(tracking, projects, [this] { return now; });
    EXPECT_EQ(vm.snapshot(), tracking->currentSnapshot());
    EXPECT_DOUBLE_EQ(vm.activeEntrySeconds(), 900);
    EXPECT_DOUBLE_EQ(vm.totalTodaySeconds(), 2700);
    EXPECT_EQ(vm.newProjectColorHex(), "B4592E");
    EXPECT_FALSE(vm.isCreatingProject());
    EXPECT_TRUE(vm.actionError().isEmpty());

    auto* timer = vm.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);
}

TEST_F(DashboardViewModelTest, TotalsGrowBetweenTicksWithTheDisplayClock) {
    auto& vm = makeViewModel();
    const auto alpha = projects->add("Alpha");
    // The ten-minute pause is left out of the total: 1800 seconds from the first entry and 1200
    // from the running one give 3000.
    publishEntries({entry(alpha.id, t("09:00:00"), t("09:30:00")),
                    entry(Project::pauseProjectId, t("09:30:00"), t("09:40:00")),
                    entry(alpha.id, t("09:40:00"), std::nullopt)});
    EXPECT_DOUBLE_EQ(vm.activeEntrySeconds(), 1200);
    EXPECT_DOUBLE_EQ(vm.totalTodaySeconds(), 3000);

    QSignalSpy activeSpy(&vm, &DashboardViewModel::activeEntrySecondsChanged);
    QSignalSpy totalSpy(&vm, &DashboardViewModel::totalTodaySecondsChanged);
    now = addSeconds(now, 1);
    fireDisplayTimer();
    EXPECT_DOUBLE_EQ(vm.activeEntrySeconds(), 1201);
    EXPECT_DOUBLE_EQ(vm.totalTodaySeconds(), 3001);
    EXPECT_EQ(activeSpy.count(), 1);
    EXPECT_EQ(totalSpy.count(), 1);

    // A second that does not move the clock changes nothing and announces nothing.
    fireDisplayTimer();
    EXPECT_EQ(activeSpy.count(), 1);
    EXPECT_EQ(totalSpy.count(), 1);
}

TEST_F(DashboardViewModelTest, RunningSessionRowFollowsTheClock) {
    auto& vm = makeViewModel();
    const auto alpha = projects->add("Alpha");
    publishEntries({entry(alpha.id, t("09:00:00"), std::nullopt)});
    ASSERT_EQ(vm.recentSessionRows().size(), 1);
    EXPECT_EQ(vm.recentSessionRows()[0].toMap()["rangeText"], "09:00 – 10:00");
    EXPECT_EQ(vm.recentSessionRows()[0].toMap()["durationText"], "1h 0m");

    QSignalSpy rowsSpy(&vm, &DashboardViewModel::recentSessionRowsChanged);
    // The session is now 3630 seconds long, which still reads 10:00 and 1h 0m; the next 30 seconds
    // make it 3660 and change both texts.
    now = addSeconds(now, 30);
    fireDisplayTimer();
    EXPECT_EQ(rowsSpy.count(), 0);  // same minute, same texts
    now = addSeconds(now, 30);
    fireDisplayTimer();
    EXPECT_EQ(rowsSpy.count(), 1);
    EXPECT_EQ(vm.recentSessionRows()[0].toMap()["rangeText"], "09:00 – 10:01");
    EXPECT_EQ(vm.recentSessionRows()[0].toMap()["durationText"], "1h 1m");
}

TEST_F(DashboardViewModelTest, HiddenPanelFollowsOnlyTheTotals) {
    auto& vm = makeViewModel();
    const auto alpha = projects->add("Alpha");
    publishEntries({entry(alpha.id, t("09:00:00"), std::nullopt)});
    QSignalSpy visibleSpy(&vm, &DashboardViewModel::isPanelVisibleChanged);
    vm.setPanelVisible(false);
    vm.setPanelVisible(false);
    EXPECT_EQ(visibleSpy.count(), 1);

    // Counting from zero here shows that a hidden refresh asks the project service nothing. After
    // 120 seconds the total is 3600 + 120 = 3720, while the row keeps its old end time.
    projects->reads = 0;
    now = addSeconds(now, 120);
    fireDisplayTimer();
    EXPECT_DOUBLE_EQ(vm.totalTodaySeconds(), 3720);
    EXPECT_EQ(projects->reads, 0);
    EXPECT_EQ(vm.recentSessionRows()[0].toMap()["rangeText"], "09:00 – 10:00");

    // Showing the panel brings the rows up to date at once, with no timer or snapshot in between.
    vm.setPanelVisible(true);
    EXPECT_EQ(vm.recentSessionRows()[0].toMap()["rangeText"], "09:00 – 10:02");
}

TEST_F(DashboardViewModelTest, HiddenTheDisplayTimerWakesOnlyWhenTheTotalsMinuteChanges) {
    auto& vm = makeViewModel();
    const auto alpha = projects->add("Alpha");
    now = t("10:00:20");
    publishEntries({entry(alpha.id, t("09:00:00"), t("09:30:00")),
                    entry(alpha.id, t("09:40:00"), std::nullopt)});
    auto* timer = vm.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);

    // 50 minutes 20 seconds today: the tray's minute turns 40 seconds from now. The tick that
    // follows brings it; the timer wakes only if that tick does not come.
    vm.setPanelVisible(false);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    // The wait is the 40 seconds from 3020 to 3060, the next full minute, plus 3 more in which the
    // tick can arrive first.
    EXPECT_GE(timer->interval(), 43000);
    EXPECT_LE(timer->interval(), 43100);

    // The ticks within the minute neither announce the seconds nor re-arm the timer; the one
    // past the minute brings the new one.
    QSignalSpy totalSpy(&vm, &DashboardViewModel::totalTodaySecondsChanged);
    now = t("10:00:22");
    publishEntries(tracking->currentSnapshot().workDay.entries);
    EXPECT_EQ(totalSpy.count(), 0);
    // Re-arming at 10:00:22 would give about 41 seconds, 38 to the minute plus 3, so an interval
    // still near 43 shows that the timer was left alone.
    EXPECT_GE(timer->interval(), 43000);
    EXPECT_LE(timer->interval(), 43100);
    // The running entry has 1261 seconds, and 1800 + 1261 = 3061 lies past the boundary at 3060.
    now = t("10:01:01");
    publishEntries(tracking->currentSnapshot().workDay.entries);
    EXPECT_EQ(totalSpy.count(), 1);
    EXPECT_DOUBLE_EQ(vm.totalTodaySeconds(), 3061);

    // The total is exactly 3120 seconds, or 52 minutes, so a full 60 seconds remain until the next
    // minute and the wait becomes 60 + 3.
    now = t("10:02:00");
    fireDisplayTimer();
    EXPECT_EQ(totalSpy.count(), 2);
    EXPECT_TRUE(timer->isActive());
    EXPECT_GE(timer->interval(), 63000);
    EXPECT_LE(timer->interval(), 63100);

    // Nothing running: the total stands still and nothing needs waking.
    publishEntries({entry(alpha.id, t("09:00:00"), t("09:30:00"))});
    EXPECT_FALSE(timer->isActive());

    // Shown, the running entry's seconds count again.
    publishEntries({entry(alpha.id, t("09:40:00"), std::nullopt)});
    vm.setPanelVisible(true);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 1000);
}

TEST_F(DashboardViewModelTest, SnapshotsArriveThroughTheEventLoop) {
    // The fixture starts enabled; tracking is turned off before the view model exists so that the
    // flag has a change to announce.
    tracking->publish([&] {
        auto s = tracking->currentSnapshot();
        s.state.isEnabled = false;
        return s;
    }());
    auto& vm = makeViewModel();
    QSignalSpy enabledSpy(&vm, &DashboardViewModel::isTrackingEnabledChanged);

    auto snapshot = tracking->currentSnapshot();
    snapshot.state.isEnabled = true;
    tracking->publish(snapshot);
    // Publishing has only queued the delivery; the old value stands until the event loop runs.
    EXPECT_FALSE(vm.isTrackingEnabled());
    deliver();
    EXPECT_TRUE(vm.isTrackingEnabled());
    EXPECT_EQ(enabledSpy.count(), 1);

    // Another snapshot with the flag unchanged does not announce the flag again.
    snapshot.state.lastTickDate = now;
    tracking->publish(snapshot);
    deliver();
    EXPECT_EQ(vm.snapshot(), snapshot);
    EXPECT_EQ(enabledSpy.count(), 1);
}

TEST_F(DashboardViewModelTest, SnapshotQueuedForAViewModelThatIsGoneIsDropped) {
    makeViewModel();
    // A snapshot taken in reads the clock.
    int readsBefore = clockReads;
    // A control run: it proves that a delivered snapshot raises the count, without which the
    // unchanged count further down would mean nothing.
    tracking->publish(tracking->currentSnapshot());
    deliver();
    ASSERT_GT(clockReads, readsBefore);

    tracking->publish(tracking->currentSnapshot());
    // Destroyed between the publish and the delivery, while the snapshot is still in the queue.
    viewModel.reset();
    readsBefore = clockReads;
    deliver();
    EXPECT_EQ(clockReads, readsBefore) << "the queued snapshot reached a destroyed view model";
    // Nothing subscribes any more, and publishing still works.
    tracking->publish(tracking->currentSnapshot());
    deliver();
    EXPECT_EQ(clockReads, readsBefore);
}

// --- The actions' success and failure paths -------------------------------------------------

struct FailureCase {
    // Becomes the last part of the test name, where GoogleTest accepts letters, digits and
    // underscores and wants no repeats.
    std::string label;
    std::exception_ptr error;
    QString message;
};

// GoogleTest finds this function by its argument type, so it must stay in the namespace of
// FailureCase. A failing test then names its case by the label.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

// An exception_ptr keeps the real type of the error, so the view model can tell the cases apart
// when the fake rethrows it. The last case has a type without a text of its own and gets the
// general message.
const std::vector<FailureCase> failureCases = {
    {"validation",
     std::make_exception_ptr(DomainValidationError(DomainValidationError::Case::projectArchived)),
     kValidationMessage},
    {"appError", std::make_exception_ptr(AppError(AppError::Case::network)), kNetworkMessage},
    {"other", std::make_exception_ptr(std::runtime_error("disk on fire")), kUnknownMessage},
};

// The fixture already derives from testing::Test, so only the parameter interface is added. Each
// TEST_P on this class runs once per entry of failureCases.
class ActionFailureTest : public DashboardViewModelTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ActionFailureTest, EnableTrackingShowsTheMessage) {
    auto& vm = makeViewModel();
    tracking->failure = GetParam().error;
    vm.enableTracking();
    // The call is logged before the throw, which shows that the error came from the service and
    // not from a check in the view model.
    EXPECT_EQ(tracking->calls, std::vector<std::string>{"enableTracking"});
    EXPECT_EQ(vm.actionError(), GetParam().message);
}

TEST_P(ActionFailureTest, SelectProjectShowsTheMessageAndKeepsTheSearch) {
    auto& vm = makeViewModel();
    vm.setSearchText("alp");
    tracking->failure = GetParam().error;
    vm.selectProject(Uuid::random());
    EXPECT_EQ(vm.actionError(), GetParam().message);
    EXPECT_EQ(vm.searchText(), "alp");
}

TEST_P(ActionFailureTest, TogglePauseShowsTheMessage) {
    auto& vm = makeViewModel();
    tracking->failure = GetParam().error;
    vm.togglePause();
    EXPECT_EQ(vm.actionError(), GetParam().message);
}

TEST_P(ActionFailureTest, CreateProjectShowsTheMessageAndKeepsTheForm) {
    auto& vm = makeViewModel();
    vm.setSearchText("x");
    vm.beginCreateProject();
    // The values differ from those of a freshly opened form, so a reset of the fields on failure
    // would show.
    vm.setNewProjectName("Neu");
    vm.setNewProjectCustomer("Kunde");
    vm.setNewProjectNotes("Notiz");
    vm.setNewProjectColorHex("3F9E7A");
    tracking->failure = GetParam().error;
    vm.createProject();
    EXPECT_EQ(vm.actionError(), GetParam().message);
    EXPECT_TRUE(vm.isCreatingProject());
    EXPECT_EQ(vm.newProjectName(), "Neu");
    EXPECT_EQ(vm.newProjectCustomer(), "Kunde");
    EXPECT_EQ(vm.newProjectNotes(), "Notiz");
    EXPECT_EQ(vm.newProjectColorHex(), "3F9E7A");
    EXPECT_EQ(vm.searchText(), "x");
}

INSTANTIATE_TEST_SUITE_P(Errors, ActionFailureTest, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return info.param.label; });

TEST_F(DashboardViewModelTest, EnableTrackingClearsAnEarlierError) {
    auto& vm = makeViewModel();
    failOnce(vm);
    vm.enableTracking();
    EXPECT_TRUE(vm.actionError().isEmpty());
    EXPECT_EQ(tracking->calls, std::vector<std::string>{"enableTracking"});
}

TEST_F(DashboardViewModelTest, SelectProjectSwitchesAndEmptiesTheSearch) {
    auto& vm = makeViewModel();
    const auto alpha = projects->add("Alpha");
    failOnce(vm);
    vm.setSearchText("alp");
    ASSERT_EQ(vm.searchResults().size(), 1);

    // The id arrives as text and in lower case; the view model must turn it into the same id,
    // which the log shows in its usual spelling.
    vm.selectProject(QString::fromStdString(alpha.id.uuidString()).toLower());
    EXPECT_EQ(tracking->calls, std::vector<std::string>{"switchProject " + alpha.id.uuidString()});
    EXPECT_TRUE(vm.actionError().isEmpty());
    EXPECT_TRUE(vm.searchText().isEmpty());
    EXPECT_TRUE(vm.searchResults().isEmpty());
    // The shown project follows the received snapshot, so the switch becomes visible after the
    // delivery.
    deliver();
    EXPECT_EQ(vm.displayedProject().name, "Alpha");
}

TEST_F(DashboardViewModelTest, SelectProjectWithTextThatIsNoIdFailsAsValidation) {
    auto& vm = makeViewModel();
    vm.setSearchText("alp");
    vm.selectProject(QStringLiteral("not-an-id"));
    // The text fails to become an id before the service is asked. The message and the kept search
    // are those of a switch that failed validation.
    EXPECT_TRUE(tracking->calls.empty());
    EXPECT_EQ(vm.actionError(), kValidationMessage);
    EXPECT_EQ(vm.searchText(), "alp");
}

TEST_F(DashboardViewModelTest, TogglePauseDecidesOnTheLastSnapshotReceived) {
    auto& vm = makeViewModel();
    const auto alpha = projects->add("Alpha");
    vm.setSearchText("x");

    // Working on the work-time project: pause.
    vm.togglePause();
    EXPECT_EQ(tracking->calls.back(), "switchProject " + Project::pauseProjectId.uuidString());
    // The pause has been published but not yet received: the view model still pauses.
    vm.togglePause();
    EXPECT_EQ(tracking->calls.back(), "switchProject " + Project::pauseProjectId.uuidString());
    deliver();
    EXPECT_TRUE(vm.isPaused());
    vm.togglePause();
    EXPECT_EQ(tracking->calls.back(), "resumeFromPause");
    EXPECT_EQ(vm.searchText(), "x");

    // Paused after Alpha: the card shows Alpha; the resume returns to it.
    auto state = tracking->currentSnapshot().state;
    state.activeProjectId = Project::pauseProjectId;
    state.lastActiveProjectIdBeforePause = alpha.id;
    publishState(state);
    EXPECT_EQ(vm.displayedProject().name, "Alpha");
    EXPECT_EQ(vm.displayedProject().id, QString::fromStdString(alpha.id.uuidString()));
    // With nothing stored to return to, the card falls back to the built-in work-time project.
    state.lastActiveProjectIdBeforePause.reset();
    publishState(state);
    EXPECT_EQ(vm.displayedProject().name, "Arbeitszeit");
    EXPECT_EQ(vm.displayedProject().colorHex, "2F6F5E");
}

TEST_F(DashboardViewModelTest, TogglePauseClearsAnEarlierError) {
    auto& vm = makeViewModel();
    failOnce(vm);
    vm.togglePause();
    EXPECT_TRUE(vm.actionError().isEmpty());
}

// The proposed colour depends on the number of selectable projects; the archived ones are added to
// show that they do not count.
struct PaletteCase {
    int selectable;
    int archived;
    QString expected;
};

void PrintTo(const PaletteCase& c, std::ostream* os) {
    *os << c.selectable << " selectable, " << c.archived << " archived";
}

class BeginCreateProjectTest : public DashboardViewModelTest,
                               public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(BeginCreateProjectTest, ProposesThePaletteColourAfterTheSelectableProjects) {
    for (int i = 0; i < GetParam().selectable; ++i) {
        projects->add("P" + std::to_string(i));
    }
    for (int i = 0; i < GetParam().archived; ++i) {
        projects->add("A" + std::to_string(i), "4C8FBF", true);
    }
    auto& vm = makeViewModel();
    // A colour that no case expects, so the proposal can be seen to replace it.
    vm.setNewProjectColorHex("5B6660");
    vm.beginCreateProject();
    EXPECT_EQ(vm.newProjectColorHex(), GetParam().expected);
}

// 0 and 8 selectable projects share one colour, so the proposals start again after eight. The last
// case has one selectable and three archived projects and gets the same colour as 9, which is 1
// after the wrap; the archived ones leave the count at 1.
INSTANTIATE_TEST_SUITE_P(Counts, BeginCreateProjectTest,
                         ::testing::Values(PaletteCase{0, 0, "B4592E"}, PaletteCase{8, 0, "B4592E"},
                                           PaletteCase{9, 0, "7A6FB4"},
                                           PaletteCase{1, 3, "7A6FB4"}));

TEST_F(DashboardViewModelTest, BeginCreateProjectOpensAnEmptyFormAndKeepsErrorAndSearch) {
    auto& vm = makeViewModel();
    failOnce(vm);
    vm.setSearchText("x");
    vm.setNewProjectName("old");
    vm.setNewProjectCustomer("old");
    vm.setNewProjectNotes("old");
    // Opening the form empties its three texts, but it is no action on the service, so the earlier
    // error stays.
    vm.beginCreateProject();
    EXPECT_TRUE(vm.isCreatingProject());
    EXPECT_TRUE(vm.newProjectName().isEmpty());
    EXPECT_TRUE(vm.newProjectCustomer().isEmpty());
    EXPECT_TRUE(vm.newProjectNotes().isEmpty());
    EXPECT_EQ(vm.actionError(), kUnknownMessage);
    EXPECT_EQ(vm.searchText(), "x");
}

TEST_F(DashboardViewModelTest, CreateProjectPassesTheTrimmedNameAndTheRestAsTyped) {
    auto& vm = makeViewModel();
    failOnce(vm);
    vm.setSearchText("x");
    vm.beginCreateProject();
    vm.setNewProjectName(" \tNeu Projekt  ");
    vm.setNewProjectCustomer(" Kunde ");
    vm.setNewProjectNotes("Notiz ");
    vm.createProject();
    // The name loses its leading space and tab and its trailing spaces, while customer and notes
    // go through untouched. The colour is the proposal for zero projects.
    EXPECT_EQ(tracking->calls,
              std::vector<std::string>{"createProject Neu Projekt|B4592E| Kunde |Notiz "});
    EXPECT_TRUE(vm.actionError().isEmpty());
    EXPECT_FALSE(vm.isCreatingProject());
    EXPECT_TRUE(vm.searchText().isEmpty());
    // The fields stay until the next form.
    EXPECT_EQ(vm.newProjectName(), " \tNeu Projekt  ");
}

TEST_F(DashboardViewModelTest, CreateProjectWithABlankNameDoesNothing) {
    auto& vm = makeViewModel();
    failOnce(vm);
    vm.beginCreateProject();
    // The last text contains a no-break space, which counts as blank like the ordinary space and
    // the tab.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \t\u00A0 ")}) {
        vm.setNewProjectName(blank);
        EXPECT_FALSE(vm.canCreateProject());
        vm.createProject();
        EXPECT_TRUE(tracking->calls.empty());
        EXPECT_TRUE(vm.isCreatingProject());
        // The old error is still there, so a blank name returns before the message would be
        // cleared.
        EXPECT_EQ(vm.actionError(), kUnknownMessage);
    }
    vm.setNewProjectName("x");
    EXPECT_TRUE(vm.canCreateProject());
}

TEST_F(DashboardViewModelTest, CancelCreateProjectOnlyClosesTheForm) {
    auto& vm = makeViewModel();
    failOnce(vm);
    vm.setSearchText("x");
    vm.beginCreateProject();
    vm.setNewProjectName("Neu");
    vm.cancelCreateProject();
    EXPECT_FALSE(vm.isCreatingProject());
    EXPECT_EQ(vm.newProjectName(), "Neu");
    EXPECT_EQ(vm.searchText(), "x");
    EXPECT_EQ(vm.actionError(), kUnknownMessage);
    EXPECT_TRUE(tracking->calls.empty());
}

TEST_F(DashboardViewModelTest, DuplicateWarningFollowsTheTypedNameWhileTheFormIsOpen) {
    projects->add("Alpha", "4C8FBF", true);
    auto& vm = makeViewModel();
    QSignalSpy spy(&vm, &DashboardViewModel::hasDuplicateNewProjectNameChanged);
    vm.beginCreateProject();
    vm.setNewProjectName(" Alpha ");
    // Surrounding spaces are ignored but letter case is not: the padded Alpha matches, the
    // lower-case alpha does not. The existing project is archived, and its name still counts as
    // taken.
    EXPECT_TRUE(vm.hasDuplicateNewProjectName());
    vm.setNewProjectName(" alpha ");
    EXPECT_FALSE(vm.hasDuplicateNewProjectName());
    vm.setNewProjectName("Alpha");
    vm.cancelCreateProject();
    EXPECT_FALSE(vm.hasDuplicateNewProjectName());
    // On for the padded name, off for the lower-case one, on again for Alpha, and off when the
    // form closes although the name is still there.
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(DashboardViewModelTest, SearchListsSelectableHitsOnly) {
    projects->add("Alpha Web");
    projects->add("alpha archiv", "4C8FBF", true);
    projects->add("Beta");
    auto& vm = makeViewModel();
    QSignalSpy searchingSpy(&vm, &DashboardViewModel::isSearchingChanged);

    vm.setSearchText("   ");
    EXPECT_FALSE(vm.isSearching());
    EXPECT_TRUE(vm.searchResults().isEmpty());
    vm.setSearchText("ALPHA");
    EXPECT_TRUE(vm.isSearching());
    // Letter case is ignored, so both alpha projects match by name, and the archived one is left
    // out.
    ASSERT_EQ(vm.searchResults().size(), 1);
    EXPECT_EQ(vm.searchResults()[0].toMap()["name"], "Alpha Web");
    // The built-in work-time project is not selectable and so not a hit. The text still counts as
    // a search, which keeps the signal count at one.
    vm.setSearchText("Arbeitszeit");
    EXPECT_TRUE(vm.searchResults().isEmpty());
    EXPECT_EQ(searchingSpy.count(), 1);
}

TEST_F(DashboardViewModelTest, WritableFieldsAnnounceOnlyChanges) {
    auto& vm = makeViewModel();
    QSignalSpy searchSpy(&vm, &DashboardViewModel::searchTextChanged);
    QSignalSpy nameSpy(&vm, &DashboardViewModel::newProjectNameChanged);
    QSignalSpy colorSpy(&vm, &DashboardViewModel::newProjectColorHexChanged);
    vm.setSearchText("a");
    vm.setSearchText("a");
    vm.setNewProjectName("n");
    vm.setNewProjectName("n");
    // A new view model already holds this colour, so even the first write is silent.
    vm.setNewProjectColorHex("B4592E");
    EXPECT_EQ(searchSpy.count(), 1);
    EXPECT_EQ(nameSpy.count(), 1);
    EXPECT_EQ(colorSpy.count(), 0);
}

TEST_F(DashboardViewModelTest, RecentProjectsComeFromTheServiceWithTheirColours) {
    const auto a = projects->add("A", "C4577A");
    const auto b = projects->add("B", "3F9E7A");
    // The reverse of the order of adding, so the list can be seen to follow the service and not
    // the order of creation.
    projects->recentIds = {b.id, a.id};
    auto& vm = makeViewModel();
    ASSERT_EQ(vm.recentProjects().size(), 2);
    EXPECT_EQ(vm.recentProjects()[0].toMap()["name"], "B");
    EXPECT_EQ(vm.recentProjects()[0].toMap()["colorHex"], "3F9E7A");
    EXPECT_EQ(vm.recentProjects()[1].toMap()["id"], QString::fromStdString(a.id.uuidString()));
}

}  // namespace
}  // namespace quorvel
