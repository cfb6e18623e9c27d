/*
 * Drives a real AppController through start, tray changes, sign-in, language switch, settings and
 * quit, with its surroundings replaced by fakes. The fixture writes a small QML panel to a
 * temporary directory and hands the controller services that record into one shared journal, so a
 * test can check the order of calls. Timed work sits in a virtual scheduler and goes on when a
 * test advances it; work posted to Qt needs the event loop to run. Fakes and gates a test makes
 * itself are declared before the controller, so that they outlive it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>
#include <algorithm>

#include "DashboardFakes.h"
#include "ShellFakes.h"
#include "TrayControllerSeam.h"
#include "app/languages/AppLocaleStore.h"
#include "app/languages/AppTranslations.h"
#include "app/languages/QtLocalizationBundle.h"
#include "app/linux/TrayHostMonitoring.h"
#include "app/shell/AppController.h"
#include "app/shell/TrayController.h"
#include "core/messages/Localization.h"
#include "core/services/SettingsService.h"
#include "core/storage/SettingsRepository.h"
#include "core/storage/StorageError.h"
#include "support/Dates.h"
#include "support/FakeAuthService.h"
#include "support/Fakes.h"
#include "support/ManualExecutor.h"
#include "support/QtEventLoop.h"
#include "support/TrackingCore.h"
#include "support/VirtualScheduler.h"
#include "viewmodels/DashboardViewModel.h"
#include "viewmodels/LoginGateViewModel.h"
#include "viewmodels/SettingsViewModel.h"
#include "viewmodels/UrlOpening.h"

namespace quorvel {

namespace {

/// A tray host the test makes appear and go away.
class FakeTrayHost final : public TrayHostMonitoring {
  public:
    bool isAvailable() const override { return available_; }
    // Stores the answer before the signal goes out, so a slot that calls isAvailable() already
    // reads the new value. The signal is sent even if the value did not change, and a call before
    // the controller exists just sets the starting state.
    void set(bool available) {
        available_ = available;
        emit availabilityChanged(available);
    }

  private:
    // A host starts out absent, so a test that wants a tray from the beginning calls set(true)
    // before start().
    bool available_ = false;
};

// Offers the property and the two signals that the tests and the controller use. Its 300 by 100
// size is what the window must take once the gate is open, and quitText goes through qsTranslate
// with the German text as its key, so a language switch shows up in it.
constexpr const char* kStandInPanel = R"(
import QtQuick
Rectangle {
    required property var viewModel
    signal quitRequested()
    signal settingsRequested()
    width: 300
    implicitHeight: 100
    property string quitText: qsTranslate("Localizable", "Orbenu beenden")
}
)";

// Holds the collaborators as members, while the controller is a local of the test body. The
// controller is therefore destroyed first, before TearDown and before what it points to. Member
// order matters too, because several initialisers use members declared above them.
class AppControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile file(dir.filePath("Panel.qml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kStandInPanel);
    }
    // Translations and the installed bundle reach beyond this fixture object, so both are put back
    // even after a failed test. Otherwise English texts or a bundle of an earlier test could reach
    // the next one.
    void TearDown() override {
        translations.use("de");
        MainBundle::install(nullptr);
    }
    // Builds and starts a controller over the fixture's fakes. Without a trayHost the useTray
    // option decides whether there is an icon; with one, the host's own answer does. The gate, the
    // host and whatever settingsViewModel returns stay owned by the test.
    std::unique_ptr<AppController> start(bool useTray = false, bool startHidden = false,
                                         LoginGateViewModel* gate = nullptr,
                                         std::function<QObject*()> settingsViewModel = {},
                                         TrayHostMonitoring* trayHost = nullptr) {
        AppController::Dependencies collaborators;
        collaborators.trayHost = trayHost;
        collaborators.gateViewModel = gate;
        collaborators.settingsViewModel = std::move(settingsViewModel);
        // Writes to the same journal as the tracking fake and the flush, so one list shows both
        // how often the gate opened and when.
        collaborators.gateOpened = [this] { journal->push_back("gateOpened"); };
        collaborators.trackingService = tracking;
        collaborators.scheduler = scheduler;
        // Stands in for the flush at quit and reports back within the call: first how closing the
        // entries went, then that it ended. It reads closeFailure when the quit runs, so a test
        // may set it at any time before that. A null closeFailure stands for success.
        collaborators.terminationFlush = [this](TerminationCoordinator::FlushReport report) {
            journal->push_back("flush");
            report.closed(closeFailure);
            report.ended();
        };
        collaborators.logger = logger;
        collaborators.dashboardViewModel = &dashboard;
        collaborators.localeStore = &localeStore;
        collaborators.translations = &translations;
        collaborators.localizationBundle = bundle;
        AppController::Options options;
        options.panelSource = QUrl::fromLocalFile(dir.filePath("Panel.qml"));
        options.handleSignals = false;
        options.useTray = useTray;
        options.startHidden = startHidden;
        auto controller = std::make_unique<AppController>(collaborators, options);
        QString errors;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // cannot be used in a function that returns one. The error text of a failed start goes
        // into the test's message.
        EXPECT_TRUE(controller->start(&errors)) << errors.toStdString();
        return controller;
    }
    /// Makes today's total `seconds` for the dashboard: one entry ending now.
    void setTotal(double seconds) {
        // Starts from the current snapshot and replaces its entries, so calls set the total and do
        // not add up. For 8 h 5 min 59 s, or 29159 seconds, the entry runs from 07:54:01 to
        // 16:00:00 UTC.
        TrackingSnapshot snapshot = dashboardTracking->currentSnapshot();
        snapshot.workDay.entries = {TimeEntry{.id = Uuid::random(),
                                              .projectId = Uuid::random(),
                                              .day = snapshot.workDay.date,
                                              .startTime = kNow - Seconds(seconds),
                                              .endTime = kNow,
                                              .source = TimeEntrySource::automatic,
                                              .note = std::nullopt,
                                              .updatedAt = kNow,
                                              .deletedAt = std::nullopt,
                                              .workspaceId = Uuid::random()}};
        dashboardTracking->publish(snapshot);
        // Lets updates that the publish queued on the event loop arrive before the caller reads
        // the label.
        QCoreApplication::processEvents();
    }
    // Static because a member initialiser calls it while the fixture is still being built. The day
    // has no entries, so the total starts at zero until setTotal() publishes one.
    static std::shared_ptr<test::FakeWorkTrackingService> trackingToday() {
        TrackingSnapshot snapshot;
        snapshot.workDay.date = defaultTimeZone().startOfDay(kNow);
        snapshot.state = TrackingState::initial();
        return std::make_shared<test::FakeWorkTrackingService>(snapshot);
    }
    QQuickItem* panelItem(AppController& controller) {
        return controller.panel()->window()->property("panel").value<QQuickItem*>();
    }

    QTemporaryDir dir;
    // Shared by the tracking fake, the flush and the gateOpened callback, and declared before
    // tracking, which takes it when it is built.
    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();
    std::shared_ptr<test::RecordingTrackingService> tracking =
        std::make_shared<test::RecordingTrackingService>(journal);
    // Time stands still until a test calls advance(), which lets the grace period be checked to
    // the half second without waiting. advance(0) runs what is already due.
    std::shared_ptr<test::VirtualScheduler> scheduler = std::make_shared<test::VirtualScheduler>();
    /// What the quit's flush reports for closing the running entries.
    std::exception_ptr closeFailure;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // The one fixed moment that the dashboard's clock, the snapshot's day and the entry times all
    // use, so totals do not depend on when the test runs.
    static inline const Date kNow = test::at("2024-05-01 16:00:00", "UTC");
    // Separate from tracking: this one feeds the dashboard and with it the label, while tracking
    // records the stop at quit. It must come before dashboard, which is built from it.
    std::shared_ptr<test::FakeWorkTrackingService> dashboardTracking = trackingToday();
    DashboardViewModel dashboard{dashboardTracking, std::make_shared<test::FakeProjectService>(),
                                 [] { return kNow; }};
    AppLocaleStore localeStore{AppLanguage::german, [] { return QStringList{"de-DE"}; }};
    AppTranslations translations;
    // German is the source language, so a German text is its own key: "Arbeitszeit" stays as it is
    // in German and becomes "Work time" through the English tables.
    std::shared_ptr<QtLocalizationBundle> bundle =
        std::make_shared<QtLocalizationBundle>("de", AppTranslations::englishTablePaths());
};

// A second start with --hidden must leave a hidden panel alone, while one without arguments brings
// it back.
TEST_F(AppControllerTest, WithoutATrayThePanelOpensAsANormalWindow) {
    auto controller = start();
    EXPECT_EQ(controller->tray(), nullptr);
    EXPECT_EQ(controller->panel()->mode(), PanelController::Mode::normalWindow);
    EXPECT_TRUE(controller->panel()->isVisible());
    controller->panel()->hide();
    controller->handleHandOver({"--hidden"});
    EXPECT_FALSE(controller->panel()->isVisible());
    controller->handleHandOver({});
    EXPECT_TRUE(controller->panel()->isVisible());
}

TEST_F(AppControllerTest, NothingOfThePanelExistsUntilItIsFirstShown) {
    // Counts Qt Quick windows alone, since other kinds of top-level windows say nothing about
    // whether a panel was built.
    const auto quickWindows = [] {
        const auto windows = QGuiApplication::allWindows();
        return std::count_if(windows.begin(), windows.end(), [](QWindow* window) {
            return qobject_cast<QQuickWindow*>(window) != nullptr;
        });
    };
    // The application object is shared by the tests of this process, so the checks compare with
    // this starting count and do not assume zero.
    const auto windowsBefore = quickWindows();
    auto controller = start(/*useTray=*/false, /*startHidden=*/true);
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_EQ(controller->engine(), nullptr);
    EXPECT_EQ(quickWindows(), windowsBefore);
    // A language switch with no panel yet has nothing to retranslate and must not make one.
    localeStore.apply(AppLanguage::english);
    EXPECT_EQ(controller->panel(), nullptr);

    controller->handleHandOver({"--hidden"});
    EXPECT_EQ(controller->panel(), nullptr);

    // A later start's activation token is set where Qt's Wayland backend reads it for raising.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    controller->handleHandOver({}, QStringLiteral("token-from-the-later-start"));
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_TRUE(controller->panel()->isVisible());
    // Exactly one window more than before: the first showing builds the panel window and no other
    // Quick window beside it.
    EXPECT_EQ(quickWindows(), windowsBefore + 1);
    // The switch to English came before the panel existed, so a panel built later must take up the
    // current language by itself.
    EXPECT_EQ(panelItem(*controller)->property("quitText").toString(), "Quit Orbenu");
    EXPECT_EQ(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), "token-from-the-later-start");
    // The environment belongs to the whole process, so the token is removed again before other
    // tests run.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    localeStore.apply(AppLanguage::german);
}

TEST_F(AppControllerTest, TheLabelFollowsTodaysTotalInHoursAndMinutes) {
    auto controller = start();
    EXPECT_EQ(controller->trayTimeText(), "00:00");
    // The 59 seconds show that the label cuts off and does not round: 29159 seconds give 08:05,
    // not 08:06.
    setTotal(8 * 3600 + 5 * 60 + 59);
    EXPECT_EQ(controller->trayTimeText(), "08:05");
}

TEST_F(AppControllerTest, TheTrayIsRepaintedOnlyWhenTheShownMinuteChanges) {
    auto controller = start(/*useTray=*/true);
    ASSERT_NE(controller->tray(), nullptr);
    setTotal(8 * 3600 + 5 * 60);
    // Taken after the first total is set, so the painting for 08:05 is already in the count and
    // later changes are measured from there.
    const int painted = TestSeam<TrayController>::paintCount(*controller->tray());
    // 29101, 29130.5 and 29159.9 seconds all lie in minute 485, that is 08:05. The next total,
    // 29160 seconds, is the first of minute 486 and must cost exactly one painting.
    for (const double seconds :
         {8 * 3600 + 5 * 60 + 1.0, 8 * 3600 + 5 * 60 + 30.5, 8 * 3600 + 5 * 60 + 59.9}) {
        setTotal(seconds);
    }
    EXPECT_EQ(TestSeam<TrayController>::paintCount(*controller->tray()), painted);
    setTotal(8 * 3600 + 6 * 60);
    EXPECT_EQ(TestSeam<TrayController>::paintCount(*controller->tray()), painted + 1);
    EXPECT_EQ(controller->tray()->label().formattedTime, "08:06");
}

TEST_F(AppControllerTest, TheQuitButtonStopsTrackingBeforeTheAppEnds) {
    auto controller = start();
    QSignalSpy terminate(controller.get(), &AppController::terminateRequested);
    // Emits the QML signal by name, as a click on the panel's quit button would, so the connection
    // from the panel to the quit is tested as well.
    QMetaObject::invokeMethod(panelItem(*controller), "quitRequested");
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "flush"}));
    // The fake flush has already reported its end here, yet the app must not end from inside that
    // report; the request waits for the scheduler.
    EXPECT_EQ(terminate.count(), 0);
    // The flush ends on its thread; the app ends from the main loop.
    scheduler->advance(0);
    EXPECT_EQ(terminate.count(), 1);
    EXPECT_EQ(controller->exitCode(), 0);
    EXPECT_TRUE(logger->errors.empty());
    EXPECT_TRUE(controller->canTearDown());
    // A quit asked for again after the end must not send a second terminateRequested.
    controller->requestQuit();
    EXPECT_EQ(terminate.count(), 1);
}

// A full disk, say: the quit still ends the app, but says that the entry stayed open and
// ends with a status of its own.
TEST_F(AppControllerTest, AQuitThatCannotCloseTheEntrySaysWhyAndEndsWithItsOwnStatus) {
    // The flush reads this when the quit runs and passes it on as the reason the entry could not
    // be closed.
    closeFailure = std::make_exception_ptr(
        StorageError::encodingFailed("cannot write /d/defaults.sqlite3: database or disk is full"));
    auto controller = start();
    QSignalSpy terminate(controller.get(), &AppController::terminateRequested);
    controller->requestQuit();
    scheduler->advance(0);
    ASSERT_EQ(terminate.count(), 1);
    EXPECT_EQ(controller->exitCode(), AppController::kExitEntryLeftOpen);
    EXPECT_EQ(logger->errors,
              (std::vector<std::string>{
                  "Orbenu beendet sich, aber der laufende Eintrag konnte nicht geschlossen werden: "
                  "encodingFailed (cannot write /d/defaults.sqlite3: database or disk is full)"}));
}

TEST_F(AppControllerTest, ALanguageSwitchRetranslatesTheWindowsAndTheCoreTexts) {
    auto controller = start();
    // localizedString() looks texts up in the installed bundle, while the panel gets its texts
    // from the translations. Both must follow the same switch, so the test installs the bundle to
    // check the two side by side.
    MainBundle::install(bundle);
    EXPECT_EQ(panelItem(*controller)->property("quitText").toString(), "Orbenu beenden");
    localeStore.apply(AppLanguage::english);
    EXPECT_EQ(panelItem(*controller)->property("quitText").toString(), "Quit Orbenu");
    EXPECT_EQ(localizedString("Arbeitszeit"), "Work time");
    localeStore.apply(AppLanguage::german);
    EXPECT_EQ(panelItem(*controller)->property("quitText").toString(), "Orbenu beenden");
    EXPECT_EQ(localizedString("Arbeitszeit"), "Arbeitszeit");
}

// The tray host starts after the app, goes away and comes back, while the app runs.
TEST_F(AppControllerTest, TheAppMovesIntoATrayHostThatAppearsAndBackIntoAWindowWhenItGoes) {
    // Declared before the controller, which holds a plain pointer to it, so the host is destroyed
    // after the controller.
    FakeTrayHost host;
    auto controller = start(/*useTray=*/true, /*startHidden=*/false, nullptr, {}, &host);
    // The monitor's answer counts, not the option.
    ASSERT_EQ(controller->tray(), nullptr);
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_EQ(controller->panel()->mode(), PanelController::Mode::normalWindow);
    EXPECT_TRUE(controller->panel()->isVisible());
    setTotal(7 * 3600 + 30 * 60);

    // Nobody works in the window: it gives way to the icon at once.
    QWindow elsewhere;
    elsewhere.show();
    elsewhere.requestActivate();
    // Activation arrives through the event loop. The result is not used here because the ASSERT
    // below checks the same condition.
    test::processEventsUntil([&] { return !controller->panel()->window()->isActive(); });
    ASSERT_FALSE(controller->panel()->window()->isActive());
    host.set(true);
    ASSERT_NE(controller->tray(), nullptr);
    // The total was set while there was no icon, so a new icon must be given the current total and
    // not wait for the next change.
    EXPECT_EQ(controller->tray()->label().formattedTime, "07:30");
    EXPECT_TRUE(controller->tray()->label().showsTime);
    EXPECT_FALSE(controller->panel()->isVisible());
    EXPECT_EQ(controller->panel()->mode(), PanelController::Mode::trayPopup);
    EXPECT_TRUE(controller->panel()->isPopup());
    EXPECT_TRUE(controller->panel()->window()->flags().testFlag(Qt::FramelessWindowHint));
    // The icon's menu opens the popup.
    controller->tray()->trigger(0);
    EXPECT_TRUE(controller->panel()->isVisible());

    // A host that restarts is back within the grace: nothing changes.
    TrayController* icon = controller->tray();
    host.set(false);
    scheduler->advance(1);
    host.set(true);
    // Runs past the whole grace after the host is back. If its return had not called off the
    // countdown, the icon would go here.
    scheduler->advance(AppController::kTrayLossGrace.count() + 1);
    EXPECT_EQ(controller->tray(), icon);
    EXPECT_TRUE(controller->panel()->isPopup());

    host.set(false);
    // Checks the boundary from both sides: half a second before the grace ends the icon is still
    // there, and at exactly the full grace it is gone.
    scheduler->advance(AppController::kTrayLossGrace.count() - 0.5);
    EXPECT_EQ(controller->tray(), icon) << "left the tray before the grace ended";
    scheduler->advance(0.5);
    EXPECT_EQ(controller->tray(), nullptr);
    EXPECT_TRUE(controller->panel()->isVisible()) << "the app must stay within reach";
    EXPECT_EQ(controller->panel()->mode(), PanelController::Mode::normalWindow);
    EXPECT_FALSE(controller->panel()->isPopup());
    EXPECT_FALSE(controller->panel()->window()->flags().testFlag(Qt::FramelessWindowHint));

    // Back again, and the label is still today's total; the quit path works from the new icon.
    host.set(true);
    ASSERT_NE(controller->tray(), nullptr);
    EXPECT_EQ(controller->tray()->label().formattedTime, "07:30");
    QSignalSpy terminate(controller.get(), &AppController::terminateRequested);
    // Entry 2 of the icon's menu quits, as entry 0 opens the panel. The journal must show the same
    // two steps in the same order as the quit button does.
    controller->tray()->trigger(2);
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "flush"}));
    scheduler->advance(0);
    EXPECT_EQ(terminate.count(), 1);
}

TEST_F(AppControllerTest, AWindowInUseStaysUntilClosedAndThenBecomesThePopup) {
    FakeTrayHost host;
    auto controller = start(/*useTray=*/false, /*startHidden=*/false, nullptr, {}, &host);
    // Kept across the change because the same window turns from normal window into popup; the
    // flags checked below are those of this one object.
    QQuickWindow* window = controller->panel()->window();
    window->requestActivate();
    // The rule under test depends on the window being active, so on a platform that never
    // activates one the test is skipped, not failed.
    if (!test::processEventsUntil([&] { return window->isActive(); })) {
        GTEST_SKIP() << "this platform does not activate windows";
    }
    // The icon may appear, but a window the user is working in keeps its frame and stays open
    // until it is closed.
    host.set(true);
    EXPECT_TRUE(controller->panel()->isVisible());
    EXPECT_FALSE(controller->panel()->isPopup());
    EXPECT_FALSE(window->flags().testFlag(Qt::FramelessWindowHint));

    // Closed by the window manager, as its close button does.
    window->close();
    // The change to a popup may come after close() has returned, so the test waits for it. The
    // popup must then stay hidden until it is asked for.
    ASSERT_TRUE(test::processEventsUntil([&] { return controller->panel()->isPopup(); }));
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(controller->panel()->isVisible());
    controller->tray()->trigger(0);
    EXPECT_TRUE(controller->panel()->isVisible());
}

TEST_F(AppControllerTest, AnAppStartedInTheBackgroundMakesNoPanelForATrayButOpensOneWithoutIt) {
    FakeTrayHost host;
    auto controller = start(/*useTray=*/false, /*startHidden=*/true, nullptr, {}, &host);
    EXPECT_EQ(controller->panel(), nullptr);
    host.set(true);
    EXPECT_NE(controller->tray(), nullptr);
    EXPECT_EQ(controller->panel(), nullptr) << "the panel is made when first shown";
    host.set(false);
    scheduler->advance(AppController::kTrayLossGrace.count());
    // Even an app started hidden opens its panel here, because with the icon gone nothing else
    // would lead to it.
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_TRUE(controller->panel()->isVisible());
    EXPECT_EQ(controller->panel()->mode(), PanelController::Mode::normalWindow);
}

namespace {

class NoBrowser final : public UrlOpening {
  public:
    bool openUrl(const QUrl&) override { return false; }
};

/// What a gate over `auth` needs, with a browser that never opens.
LoginGateViewModel::Dependencies gateOver(std::shared_ptr<AuthServiceProtocol> auth, bool cloud) {
    return {.authService = std::move(auth),
            .isCloudConfigured = cloud,
            .worker = std::make_shared<test::ManualExecutor>(),
            .urlOpener = std::make_shared<NoBrowser>(),
            .logger = nullptr,
            .readConfig = {},
            .now = {}};
}

}  // namespace

TEST_F(AppControllerTest, TheWelcomeWindowFollowsTheGateAndTheTourCheckFollowsItsOpening) {
    auto auth = std::make_shared<test::FakeAuthService>();
    // The controller gets a plain pointer to the gate, so the gate is declared first and outlives
    // it.
    LoginGateViewModel gate(gateOver(auth, /*cloud=*/true));
    auto controller = start(/*useTray=*/false, /*startHidden=*/false, &gate);
    // Still checking the stored session: no panel, no welcome window yet.
    EXPECT_TRUE(controller->isGateClosed());
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_EQ(controller->windows()->onboardingWindow(), nullptr);

    auth->publish(AuthStatus::signedOut());
    // A published status reaches the gate and the controller through the event loop, so the test
    // waits for its effect before it reads the window.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return controller->windows()->onboardingWindow() != nullptr; }));
    QQuickWindow* welcome = controller->windows()->onboardingWindow();
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_EQ(welcome->objectName(), "onboarding");
    EXPECT_GE(welcome->width(), 420);
    // A start handed over while signed out brings the welcome window, not the panel.
    welcome->hide();
    controller->handleHandOver({});
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_EQ(controller->panel(), nullptr);

    auth->publish(AuthStatus::signedIn(Uuid::random(), "a@example.org"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->isGateClosed(); }));
    EXPECT_FALSE(welcome->isVisible());
    // The callback must run once for the opening, not again for each status or window change on
    // the way there.
    EXPECT_EQ(std::count(journal->begin(), journal->end(), "gateOpened"), 1);
    controller->handleHandOver({});
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_TRUE(controller->panel()->isVisible());
}

TEST_F(AppControllerTest, ByTheTrayThePanelShowsTheGateWhileItIsClosed) {
    auto auth = std::make_shared<test::FakeAuthService>();
    LoginGateViewModel gate(gateOver(auth, /*cloud=*/true));
    auto controller = start(/*useTray=*/true, /*startHidden=*/false, &gate);
    // Looks the gate item up anew on each call, because it is removed when the gate opens and made
    // available again after a sign-out; a kept pointer could dangle.
    const auto gateInPanel = [&]() -> QQuickItem* {
        return controller->panel()->window()->findChild<QQuickItem*>("panelGateView");
    };
    const auto windowSize = [&] { return controller->panel()->window()->size(); };

    // Still checking the stored session: a click shows the gate's spinner, at the gate's size.
    emit controller->tray()->togglePanelRequested();
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_TRUE(controller->panel()->isVisible());
    ASSERT_NE(gateInPanel(), nullptr);
    EXPECT_FALSE(panelItem(*controller)->isVisible());
    // Item sizes are fractional and window sizes whole, so the expected size is rounded up: an
    // item 100.2 high needs a window of 101.
    EXPECT_EQ(windowSize(),
              QSize(qCeil(gateInPanel()->width()), qCeil(gateInPanel()->implicitHeight())));
    EXPECT_GE(windowSize().width(), 420);

    // Signed in: the panel takes its place, at the panel's size.
    auth->publish(AuthStatus::signedIn(Uuid::random(), "a@example.org"));
    ASSERT_TRUE(test::processEventsUntil([&] { return gateInPanel() == nullptr; }));
    EXPECT_TRUE(panelItem(*controller)->isVisible());
    EXPECT_EQ(windowSize(), QSize(300, 100));

    // Signed out again: the welcome window opens and the panel goes; a click shows the gate.
    auth->publish(AuthStatus::signedOut());
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->panel()->isVisible(); }));
    EXPECT_TRUE(controller->windows()->onboardingWindow()->isVisible());
    emit controller->tray()->togglePanelRequested();
    EXPECT_TRUE(controller->panel()->isVisible());
    ASSERT_NE(gateInPanel(), nullptr);
    EXPECT_EQ(gateInPanel()->property("authKind").toString(), "signedOut");
}

TEST_F(AppControllerTest, WhileSignedOutALostTrayHostBringsTheWelcomeWindowNotThePanel) {
    auto auth = std::make_shared<test::FakeAuthService>();
    LoginGateViewModel gate(gateOver(auth, /*cloud=*/true));
    FakeTrayHost host;
    // Nobody listens yet; this makes the host available before start(), so the controller has an
    // icon from the beginning although useTray is false.
    host.set(true);
    auto controller = start(/*useTray=*/false, /*startHidden=*/false, &gate, {}, &host);
    ASSERT_NE(controller->tray(), nullptr);
    auth->publish(AuthStatus::signedOut());
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return controller->windows()->onboardingWindow() != nullptr; }));
    QQuickWindow* welcome = controller->windows()->onboardingWindow();
    // Hidden on purpose, so that its being visible later can come from the lost host alone.
    welcome->hide();

    host.set(false);
    scheduler->advance(AppController::kTrayLossGrace.count());
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_EQ(controller->panel(), nullptr);

    // A host coming back shows the clock while the gate is closed.
    host.set(true);
    ASSERT_NE(controller->tray(), nullptr);
    EXPECT_FALSE(controller->tray()->label().showsTime);
    auth->publish(AuthStatus::signedIn(Uuid::random(), "a@example.org"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->isGateClosed(); }));
    EXPECT_TRUE(controller->tray()->label().showsTime);
    EXPECT_FALSE(welcome->isVisible());
}

TEST_F(AppControllerTest, WithoutATrayThePanelOpensWhenTheGateOpens) {
    struct Case {
        const char* name;
        bool startHidden;
        bool signOutFirst;
        bool panelShown;
    };
    // Hidden start alone does not decide. A stored session after a hidden start keeps the panel
    // away, but a sign-in that follows a signed-out state shows it even then, since the user has
    // just been at the welcome window.
    const Case cases[] = {
        {"storedSession", false, false, true},
        {"storedSessionInTheBackground", true, false, false},
        {"signInAfterABackgroundStart", true, true, true},
        {"signInAfterANormalStart", false, true, true},
    };
    // Each round builds its own auth, gate and controller, and the controller goes first at the
    // end of the round. A failed ASSERT leaves the whole test, so later cases are then not run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto auth = std::make_shared<test::FakeAuthService>();
        LoginGateViewModel gate(gateOver(auth, /*cloud=*/true));
        auto controller = start(/*useTray=*/false, c.startHidden, &gate);
        if (c.signOutFirst) {
            auth->publish(AuthStatus::signedOut());
            ASSERT_TRUE(test::processEventsUntil(
                [&] { return controller->windows()->onboardingWindow() != nullptr; }));
        }
        auth->publish(AuthStatus::signedIn(Uuid::random(), "a@example.org"));
        ASSERT_TRUE(test::processEventsUntil([&] { return !controller->isGateClosed(); }));
        // The null check comes first because in the background case the panel may never have been
        // built, which counts as not shown.
        EXPECT_EQ(controller->panel() != nullptr && controller->panel()->isVisible(), c.panelShown);
        // With a stored session there may be no welcome window at all; if there is one, it must be
        // hidden by now.
        if (QQuickWindow* welcome = controller->windows()->onboardingWindow()) {
            EXPECT_FALSE(welcome->isVisible());
        }
    }
}

// By a tray the panel closes before the settings open. Without one the panel window is the app:
// it stays behind the settings, and closing them brings it forward again.
TEST_F(AppControllerTest, SettingsFromThePanelOpenTheSettingsWindowOnce) {
    for (const bool byTray : {true, false}) {
        SCOPED_TRACE(byTray ? "by a tray" : "without a tray");
        LoginGateViewModel gate(
            gateOver(std::make_shared<test::FakeAuthService>(), /*cloud=*/false));
        auto storage = std::make_shared<test::InMemoryStorage>();
        auto settingsService =
            std::make_shared<SettingsService>(std::make_shared<SettingsRepository>(storage),
                                              std::make_shared<test::RecordingLoginItem>(),
                                              std::make_shared<test::RecordingLogger>());
        // Owns what the factory below returns as a plain pointer. Declared before the controller,
        // so the settings window never outlasts its view model.
        std::unique_ptr<SettingsViewModel> settings;
        int built = 0;
        // The count shows that the view model is built when needed and then kept: opening the
        // settings twice must call this once.
        auto controller = start(byTray, /*startHidden=*/false, &gate, [&]() -> QObject* {
            ++built;
            settings = std::make_unique<SettingsViewModel>(
                SettingsViewModel::Dependencies{.settingsService = settingsService,
                                                .authService = nullptr,
                                                .syncEngine = nullptr,
                                                .accountService = nullptr,
                                                .appLocaleService = &localeStore,
                                                .worker = std::make_shared<test::ManualExecutor>(),
                                                .isCloudConfigured = false});
            return settings.get();
        });
        // By a tray a start shows no panel, so the icon has to ask for it; without a tray the
        // start has already opened it.
        if (byTray) {
            emit controller->tray()->openPanelRequested();
        }
        ASSERT_TRUE(controller->panel()->isVisible()) << "no cloud: the gate is open";
        EXPECT_EQ(controller->windows()->onboardingWindow(), nullptr);

        QMetaObject::invokeMethod(panelItem(*controller), "settingsRequested");
        QQuickWindow* window = controller->windows()->settingsWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->objectName(), "settings");
        EXPECT_EQ(window->title(), "Einstellungen");
        // By a tray the panel must be gone, without one it must still be there. The same check
        // after the settings close shows that closing them does not bring the tray's popup back.
        EXPECT_EQ(controller->panel()->isVisible(), !byTray);
        EXPECT_GT(window->height(), 200);

        window->close();
        ASSERT_TRUE(test::processEventsUntil([&] { return !window->isVisible(); }));
        EXPECT_EQ(controller->panel()->isVisible(), !byTray);
        if (!byTray) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(controller->panel()->window()));
        }
        // Opens the settings a second time, now without the panel, and must show the same window
        // again.
        controller->showSettings();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(controller->windows()->settingsWindow(), window);
        EXPECT_EQ(built, 1);
    }
}

}  // namespace
}  // namespace quorvel
