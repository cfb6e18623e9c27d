#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <QtMath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/DashboardFakes.h"
#include "app/SettingsFakes.h"
#include "app/ShellFakes.h"
#include "app/languages/AppLocaleStore.h"
#include "app/languages/AppTranslations.h"
#include "app/languages/QtLocalizationBundle.h"
#include "app/shell/AppController.h"
#include "app/shell/StartFailureWindow.h"
#include "app/shell/WindowFit.h"
#include "core/messages/AppError.h"
#include "core/messages/Localization.h"
#include "core/services/SettingsService.h"
#include "core/storage/SettingsRepository.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopFixtures.h"
#include "support/Dates.h"
#include "support/FakeAuthService.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"
#include "support/ManualExecutor.h"
#include "support/QtEventLoop.h"
#include "support/ScrollBars.h"
#include "support/TrackingCore.h"
#include "support/VirtualScheduler.h"
#include "support/X11Probe.h"
#include "viewmodels/DashboardViewModel.h"
#include "viewmodels/LoginGateViewModel.h"
#include "viewmodels/ProductTourViewModel.h"
#include "viewmodels/SettingsViewModel.h"
#include "views/ProductTourFakes.h"
#include "views/WelcomeHarness.h"

namespace quorvel::test {
namespace {

QList<QQuickItem*> visibleItems(QQuickWindow* window, const char* name) {
    QList<QQuickItem*> found;
    if (window) {
        collectVisible(window->contentItem(), QString::fromLatin1(name), found);
    }
    return found;
}

QQuickItem* visibleItem(QQuickWindow* window, const char* name) {
    const QList<QQuickItem*> found = visibleItems(window, name);
    return found.isEmpty() ? nullptr : found.back();
}

QRectF sceneRect(QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool isX11() {
    return desktop()->kind() == DisplaySession::Kind::x11;
}

std::uint32_t xid(QWindow* window) {
    return static_cast<std::uint32_t>(window->winId());
}

/// Lets a window's size and content settle: the layout may take a few frames, and the display
/// server answers a resize later still.
void settle(QQuickWindow* window) {
    QCoreApplication::processEvents();
    if (window->isExposed()) {
        (void)window->grabWindow();
    }
    QSize last;
    QElapsedTimer stable;
    stable.start();
    processEventsUntil([&] {
        if (window->size() != last) {
            last = window->size();
            stable.restart();
        }
        return stable.elapsed() > 300;
    });
}

/// The size of the work area on Wayland, where the compositor tells it to no client: the
/// frame of a window it has maximized.
QSize waylandWorkArea() {
    static std::optional<QSize> known;
    if (!known) {
        QQuickWindow probe;
        probe.resize(200, 150);
        probe.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&probe));
        probe.showMaximized();
        EXPECT_TRUE(processEventsUntil([&] {
            return probe.windowStates().testFlag(Qt::WindowMaximized) && probe.width() > 300;
        }));
        known = probe.frameGeometry().size();
    }
    return *known;
}

/// Every named item is whole inside its window, and the window with its frame inside the work
/// area of the screen (on Wayland, where no client learns where it is, no larger than it).
::testing::AssertionResult insideTheWorkArea(QQuickWindow* window,
                                             const std::vector<const char*>& names) {
    settle(window);
    const QRectF inWindow(QPointF(0, 0), QSizeF(window->size()));
    for (const char* name : names) {
        const QList<QQuickItem*> items = visibleItems(window, name);
        if (items.isEmpty()) {
            return ::testing::AssertionFailure() << name << " is not shown";
        }
        for (QQuickItem* item : items) {
            const QRectF r = sceneRect(item);
            if (!inWindow.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) {
                return ::testing::AssertionFailure()
                       << name << " at " << r.x() << "," << r.y() << " " << r.width() << "x"
                       << r.height() << " lies outside the window of " << window->width() << "x"
                       << window->height();
            }
        }
    }
    if (!isX11()) {
        const QSize area = waylandWorkArea();
        const QSize frame = window->frameGeometry().size();
        if (frame.width() > area.width() || frame.height() > area.height()) {
            return ::testing::AssertionFailure()
                   << "the window with its frame is " << frame.width() << "x" << frame.height()
                   << ", the work area " << area.width() << "x" << area.height();
        }
        return ::testing::AssertionSuccess();
    }
    // The window manager places a window after its size is known, and later still on a busy
    // machine: the frame is awaited inside the work area.
    ::testing::AssertionResult placed = ::testing::AssertionFailure();
    processEventsUntil([&] {
        X11Probe probe(desktop()->x11Display());
        const auto area = probe.workArea();
        const auto client = desktop()->x11WindowGeometry(xid(window));
        const auto frame = probe.frameExtents(xid(window));
        if (!area || !client || !frame) {
            placed = ::testing::AssertionFailure()
                     << "the X server does not tell the window's place";
            return false;
        }
        const QRect workArea(area->x, area->y, area->width, area->height);
        const QRect framed(client->x - frame->left, client->y - frame->top,
                           client->width + frame->left + frame->right,
                           client->height + frame->top + frame->bottom);
        if (!workArea.contains(framed)) {
            placed = ::testing::AssertionFailure()
                     << "the framed window at " << framed.x() << "," << framed.y() << " "
                     << framed.width() << "x" << framed.height() << " reaches past the work area "
                     << workArea.x() << "," << workArea.y() << " " << workArea.width() << "x"
                     << workArea.height();
            return false;
        }
        placed = ::testing::AssertionSuccess();
        return true;
    });
    return placed;
}

/// Scrolls with the mouse wheel over `scroller` until the end, as a user would, and tells
/// whether the named item then lies in the part the scroller shows.
::testing::AssertionResult reachableByScrolling(QQuickWindow* window, const char* scroller,
                                                const char* name) {
    QQuickItem* area = visibleItem(window, scroller);
    if (!area) {
        return ::testing::AssertionFailure() << scroller << " is not shown";
    }
    auto* flickable = area->inherits("QQuickFlickable")
                          ? area
                          : area->property("contentItem").value<QQuickItem*>();
    // A wheel turn's speed is measured against the previous turn's time.
    static QElapsedTimer clock;
    if (!clock.isValid()) {
        clock.start();
    }
    for (int turn = 0; turn < 200 && !flickable->property("atYEnd").toBool(); ++turn) {
        const QPointF at = sceneRect(area).center();
        QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.setTimestamp(static_cast<quint64>(clock.elapsed()) + 1000);
        QCoreApplication::sendEvent(window, &wheel);
        QTest::qWait(20);
    }
    settle(window);
    QQuickItem* item = visibleItem(window, name);
    if (!item) {
        return ::testing::AssertionFailure() << name << " is not shown";
    }
    const QRectF shown = sceneRect(area);
    const QRectF r = sceneRect(item);
    if (!shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) {
        return ::testing::AssertionFailure()
               << name << " at " << r.y() << "+" << r.height() << " stays outside the shown "
               << shown.y() << "+" << shown.height() << " after scrolling";
    }
    return ::testing::AssertionSuccess();
}

/// The real shell without a tray, over real view models on fake services, on the desktop this
/// program runs on: the panel, the welcome and the settings window as the app opens them.
class ShellOnDesktop : public ::testing::Test, protected WindowServices {
  protected:
    void SetUp() override {
        if (desktop() == nullptr) {
            GTEST_SKIP() << "no desktop: " << desktopUnavailableReason();
        }
        MainBundle::install(bundle);

        TrackingSnapshot snapshot;
        snapshot.workDay.date = defaultTimeZone().startOfDay(now);
        snapshot.state = TrackingState::initial();
        tracking->publish(snapshot);
        const Project website = projects->add("Website-Relaunch", "4C8FBF");
        const Project support = projects->add("Kundensupport Müller GmbH", "C4577A");
        const Project intranet = projects->add("Intranet", "B4A23A");
        const Project audit = projects->add("Audit 2024", "3F9E7A");
        projects->recentIds = {website.id, support.id, intranet.id, audit.id};
        sessions = {
            entryOfTheDay(website.id, "06:00:00", "06:45:00"),
            entryOfTheDay(support.id, "07:00:00", "07:45:00"),
            entryOfTheDay(intranet.id, "08:00:00", "08:45:00"),
            entryOfTheDay(audit.id, "09:00:00", "09:45:00"),
            entryOfTheDay(website.id, "10:00:00", std::nullopt),
        };
        runningOn = website.id;

        dashboard =
            std::make_unique<DashboardViewModel>(tracking, projects, [this] { return now; });
        gate = makeGate(/*cloudConfigured=*/true);

        AppController::Dependencies collaborators;
        collaborators.trackingService = std::make_shared<RecordingTrackingService>(journal);
        collaborators.scheduler = std::make_shared<VirtualScheduler>();
        collaborators.terminationFlush = [](TerminationCoordinator::FlushReport report) {
            report.closed(nullptr);
            report.ended();
        };
        collaborators.dashboardViewModel = dashboard.get();
        collaborators.localeStore = &localeStore;
        collaborators.translations = &translations;
        collaborators.localizationBundle = bundle;
        collaborators.gateViewModel = gate.get();
        collaborators.settingsViewModel = [this]() -> QObject* {
            if (!settingsViewModel) {
                settingsViewModel = makeSettings(/*cloudConfigured=*/true);
            }
            return settingsViewModel.get();
        };
        collaborators.productTourViewModel = [this]() -> QObject* {
            if (!tour) {
                tour = makeTour(/*cloudConfigured=*/true);
            }
            return tour.get();
        };
        AppController::Options options;
        options.handleSignals = false;
        options.useTray = false;
        controller = std::make_unique<AppController>(collaborators, options);
        QString errors;
        ASSERT_TRUE(controller->start(&errors)) << errors.toStdString();
    }

    void TearDown() override {
        controller.reset();
        settingsViewModel.reset();
        tour.reset();
        gate.reset();
        dashboard.reset();
        translations.use(QStringLiteral("de"));
        MainBundle::install(nullptr);
    }

    void track(bool enabled) {
        auto snapshot = tracking->currentSnapshot();
        snapshot.state.isEnabled = enabled;
        snapshot.state.activeProjectId = runningOn;
        snapshot.workDay.entries = enabled ? sessions : std::vector<TimeEntry>{};
        tracking->publish(snapshot);
    }

    /// Signed in: the gate opens and, without a tray, the panel window with it.
    QQuickWindow* signIn() {
        auth->publish(AuthStatus::signedIn(Uuid::random(), "ada.lovelace@example.org"));
        EXPECT_TRUE(processEventsUntil([&] {
            return !controller->isGateClosed() && controller->panel() != nullptr &&
                   controller->panel()->isVisible();
        }));
        QQuickWindow* window = panelWindow();
        EXPECT_TRUE(window && QTest::qWaitForWindowExposed(window));
        return window;
    }

    QQuickWindow* panelWindow() const {
        return controller->panel() ? controller->panel()->window() : nullptr;
    }

    QQuickWindow* openSettings() {
        QQuickWindow* panel = panelWindow();
        QMetaObject::invokeMethod(panel->property("panel").value<QObject*>(), "settingsRequested");
        QQuickWindow* window = nullptr;
        EXPECT_TRUE(processEventsUntil([&] {
            window = controller->windows()->settingsWindow();
            return window != nullptr && window->isExposed();
        }));
        return window;
    }

    void click(QQuickWindow* window, const char* name) {
        QQuickItem* item = visibleItem(window, name);
        ASSERT_NE(item, nullptr) << name;
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          sceneRect(item).center().toPoint());
    }

    /// In front: on top of the desktop's stack, shown and not minimised (X11), or drawn by the
    /// compositor (Wayland, where a client learns no more).
    static bool inFront(QQuickWindow* window) {
        if (!window->isExposed() || window->windowStates().testFlag(Qt::WindowMinimized)) {
            return false;
        }
        if (!isX11()) {
            return true;
        }
        X11Probe probe(desktop()->x11Display());
        const auto stack = probe.clientStacking();
        return probe.isViewable(xid(window)) && !probe.isIconic(xid(window)) && !stack.empty() &&
               stack.back() == xid(window);
    }

    /// Closes the window the desktop's way, as a click on its frame's close button does: the
    /// window manager's close message on X11, the close that Qt's own frame sends on Wayland.
    static ::testing::AssertionResult closeLikeTheDesktop(QQuickWindow* window,
                                                          const std::function<bool()>& closed) {
        if (isX11()) {
            X11Probe(desktop()->x11Display()).close(xid(window));
        } else {
            window->close();
        }
        if (processEventsUntil(closed)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the window did not take the close";
    }

    /// The tallest settings: every failure at once.
    void failEverything() {
        WindowServices::failEverything(*settingsViewModel,
                                       "Der Server hat die Anfrage abgelehnt, weil die Sitzung "
                                       "abgelaufen ist. Bitte später erneut versuchen.");
    }

    Date now = at("2024-05-01 10:30:09");
    std::vector<TimeEntry> sessions;
    Uuid runningOn;
    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();
    std::shared_ptr<FakeWorkTrackingService> tracking = std::make_shared<FakeWorkTrackingService>();
    std::shared_ptr<FakeProjectService> projects = std::make_shared<FakeProjectService>();
    std::unique_ptr<DashboardViewModel> dashboard;
    std::unique_ptr<LoginGateViewModel> gate;
    std::unique_ptr<SettingsViewModel> settingsViewModel;
    std::unique_ptr<ProductTourViewModel> tour;
    std::unique_ptr<AppController> controller;
};

// Without a tray the app must never vanish from the screen while it tracks: the settings
// return to the panel, a tour restarted from the settings comes forward with the panel, and the
// panel's close minimises it, where the desktop's window list keeps it.
TEST_F(ShellOnDesktop, WithoutATrayAWindowOfTheAppStaysWithinReach) {
    track(true);
    QQuickWindow* panel = signIn();
    ASSERT_NE(panel, nullptr);

    QQuickWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_TRUE(panel->isVisible()) << "the panel is the app's window and stays";
    ASSERT_TRUE(closeLikeTheDesktop(settingsWindow, [&] { return !settingsWindow->isVisible(); }));
    EXPECT_TRUE(processEventsUntil([&] { return inFront(panel); }))
        << "closing the settings returns to the panel";

    settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    click(settingsWindow, "restartTourButton");
    ASSERT_TRUE(processEventsUntil([&] { return !settingsWindow->isVisible(); }));
    ASSERT_TRUE(processEventsUntil([&] {
        QQuickItem* overlay = visibleItem(panel, "productTourOverlay");
        return visibleItem(panel, "tourCard") != nullptr && overlay->opacity() == 1.0 &&
               inFront(panel);
    })) << "the restarted tour shows over the panel, which comes forward";
    EXPECT_EQ(tour->phaseName(), "welcome");

    // Wayland tells no client whether it is minimised: Qt reports the state only as asked for.
    bool minimised = false;
    const QMetaObject::Connection watch = QObject::connect(
        panel, &QWindow::windowStateChanged,
        [&](Qt::WindowState state) { minimised = minimised || state == Qt::WindowMinimized; });
    ASSERT_TRUE(closeLikeTheDesktop(panel, [&] { return minimised; }))
        << "closing the panel minimises it";
    QObject::disconnect(watch);
    EXPECT_TRUE(panel->isVisible()) << "the panel is hidden, not minimised";
    if (isX11()) {
        X11Probe probe(desktop()->x11Display());
        ASSERT_TRUE(processEventsUntil([&] { return probe.isIconic(xid(panel)); }));
        const auto listed = probe.clientList();
        EXPECT_NE(std::find(listed.begin(), listed.end(), xid(panel)), listed.end())
            << "the panel left the desktop's window list";

        // A second start brings it back.
        controller->handleHandOver({});
        EXPECT_TRUE(processEventsUntil([&] { return inFront(panel); }));
    }
}

// A minimised panel keeps its size until it is shown again: Qt's X11 backend restores a window
// it resizes, so a panel that followed a new work area (or content that grew or shrank) while
// minimised came back on screen by itself.
TEST_F(ShellOnDesktop, AMinimisedPanelStaysMinimisedWhenTheWorkAreaChanges) {
    if (!isX11()) {
        GTEST_SKIP() << "Wayland tells no client whether it is minimised";
    }
    track(true);
    QQuickWindow* panel = signIn();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(closeLikeTheDesktop(
        panel, [&] { return panel->windowStates().testFlag(Qt::WindowMinimized); }));
    X11Probe probe(desktop()->x11Display());
    ASSERT_TRUE(processEventsUntil([&] { return probe.isIconic(xid(panel)); }));
    const int roomBefore = panel->property("maximumContentHeight").toInt();

    // A bar as high as half the screen leaves the panel less room than it fills.
    QScreen* screen = QGuiApplication::primaryScreen();
    const int barHeight = qCeil(screen->size().height() * screen->devicePixelRatio() / 2);
    desktop()->addBottomBar(barHeight);
    const bool roomTaken = processEventsUntil(
        [&] { return panel->property("maximumContentHeight").toInt() < roomBefore; });
    EXPECT_TRUE(roomTaken) << "the panel did not learn of the smaller work area";
    // Its old size may still arrive late from the window manager; the new room must not.
    const int room = panel->property("maximumContentHeight").toInt();
    EXPECT_GT(panel->height(), room) << "the minimised panel was fitted to the new room";
    EXPECT_TRUE(panel->windowStates().testFlag(Qt::WindowMinimized));
    EXPECT_TRUE(probe.isIconic(xid(panel)));

    // Brought back, it takes the new room. (The bar stays above every window.)
    controller->handleHandOver({});
    EXPECT_TRUE(processEventsUntil([&] {
        return panel->isExposed() && !panel->windowStates().testFlag(Qt::WindowMinimized) &&
               probe.isViewable(xid(panel)) && !probe.isIconic(xid(panel));
    }));
    EXPECT_TRUE(insideTheWorkArea(panel, {"settingsButton", "quitButton"}));
    desktop()->removeBottomBar();
    processEventsUntil(
        [&] { return screen->availableGeometry().height() == screen->size().height(); });
}

// The controls that end (the footer, "Beenden") stay in view at every height the screen leaves,
// and what does not fit scrolls to the last session, "+ Neues Projekt" and the form's
// "Erstellen".
TEST_F(ShellOnDesktop, ThePanelFitsTheWorkAreaAndScrollsTheRest) {
    QQuickWindow* panel = signIn();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(insideTheWorkArea(panel, {"trackingOffQuitButton"})) << "tracking off";
    EXPECT_TRUE(reachableByScrolling(panel, "panelBody", "startButton")) << "tracking off";

    track(true);
    EXPECT_TRUE(insideTheWorkArea(panel, {"settingsButton", "quitButton"})) << "tracking";
    EXPECT_TRUE(reachableByScrolling(panel, "panelBody", "sessionRow"));
    EXPECT_TRUE(reachableByScrolling(panel, "panelBody", "newProjectButton"));

    dashboard->beginCreateProject();
    EXPECT_TRUE(insideTheWorkArea(panel, {"settingsButton", "quitButton"})) << "form open";
    EXPECT_TRUE(reachableByScrolling(panel, "panelBody", "createButton"));
}

TEST_F(ShellOnDesktop, TheWelcomeWindowFitsTheWorkAreaWithItsSignInInView) {
    auth->publish(AuthStatus::signedOut());
    QQuickWindow* welcome = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        welcome = controller->windows()->onboardingWindow();
        return welcome != nullptr && welcome->isExposed();
    }));
    gate->startBrowserSignIn();
    gate->handleCallbackURL(QStringLiteral("orbenu-auth://oauth/callback#access_token=a"));
    EXPECT_TRUE(insideTheWorkArea(welcome, {"signInButton", "gateQuitButton", "authErrorText"}));
    EXPECT_TRUE(reachableByScrolling(welcome, "gateIntro", "gateSubtitle"));
    // 680 × 660 where the screen has the room.
    const QSize room = (isX11() ? welcome->screen()->availableGeometry().size() : waylandWorkArea())
                           .shrunkBy(welcome->frameMargins());
    if (room.width() >= 680 && room.height() >= 660) {
        EXPECT_EQ(welcome->size(), QSize(680, 660));
    }
}

// 400 wide, at least 360 high or the work area's height, no maximize, a scroll bar for what is
// below; a maximize from the desktop leaves it so (and the app alive on Wayland).
TEST_F(ShellOnDesktop, TheSettingsWindowKeepsItsSizeRules) {
    QQuickWindow* panel = signIn();
    ASSERT_NE(panel, nullptr);
    storage->putData(std::string(kAppSettingsKey), "{not json");
    QQuickWindow* window = openSettings();
    ASSERT_NE(window, nullptr);
    failEverything();
    EXPECT_TRUE(insideTheWorkArea(window, {"settingsScroll"}));
    EXPECT_TRUE(reachableByScrolling(window, "settingsScroll", "deleteAccountButton"));
    // Qt's own frame on Wayland, scaled by Qt alone, rounds the window's width by a pixel.
    const int slack = isX11() ? 0 : 1;
    EXPECT_LE(std::abs(window->width() - 400), slack) << window->width();
    EXPECT_EQ(window->maximumWidth(), isX11() ? 400 : WindowFit::kUnlimited);
    EXPECT_FALSE(window->flags().testFlag(Qt::WindowMaximizeButtonHint));
    // At least 360 high, unless the work area is lower.
    const int room = isX11() ? window->screen()->availableGeometry().height() -
                                   window->frameMargins().top() - window->frameMargins().bottom()
                             : waylandWorkArea().height() - window->frameMargins().top() -
                                   window->frameMargins().bottom();
    EXPECT_LE(window->minimumHeight(), std::min(360, room));
    if (room >= 360) {
        EXPECT_EQ(window->minimumHeight(), 360);
    }

    // The settings are taller than the window here: a scroll bar shows that there is more.
    QQuickItem* scroll = visibleItem(window, "settingsScroll");
    ASSERT_NE(scroll, nullptr);
    if (scroll->property("contentHeight").toReal() > scroll->height()) {
        QQuickItem* bar = verticalScrollBar(scroll);
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(isShown(bar));
    }

    if (isX11()) {
        X11Probe probe(desktop()->x11Display());
        const auto hints = probe.sizeHints(xid(window));
        ASSERT_TRUE(hints.minimum && hints.maximum);
        const qreal dpr = window->devicePixelRatio();
        EXPECT_EQ(hints.maximum->first, qRound(400 * dpr)) << "no wider than 400";
        EXPECT_EQ(hints.minimum->first, qRound(400 * dpr)) << "no narrower than 400";
        EXPECT_EQ(hints.minimum->second, qRound(window->minimumHeight() * dpr));
        probe.requestMaximize(xid(window));
    } else {
        // Qt's own frame on Wayland offers a maximize whatever the window asks.
        window->showMaximized();
    }
    QTest::qWait(300);
    ASSERT_TRUE(processEventsUntil([&] {
        return !(window->windowStates() & Qt::WindowMaximized) &&
               std::abs(window->width() - 400) <= slack;
    })) << "a maximize is not kept";
    EXPECT_TRUE(insideTheWorkArea(window, {"settingsScroll"}));
}

TEST_F(ShellOnDesktop, TheSettingsWindowShowingTheGateFitsTooWithItsSignInInView) {
    QQuickWindow* panel = signIn();
    ASSERT_NE(panel, nullptr);
    QQuickWindow* window = openSettings();
    ASSERT_NE(window, nullptr);
    auth->publish(AuthStatus::signedOut());
    ASSERT_TRUE(processEventsUntil([&] { return visibleItem(window, "signInButton") != nullptr; }));
    EXPECT_TRUE(insideTheWorkArea(window, {"signInButton", "gateQuitButton"}));
}

// The one window of a start that cannot go on: the app's icon, no maximize, and Escape from the
// real keyboard closes it.
TEST(StartFailureOnDesktop, TheWindowHasTheAppIconOffersNoMaximizeAndClosesOnEscape) {
    if (desktop() == nullptr) {
        GTEST_SKIP() << "no desktop: " << desktopUnavailableReason();
    }
    StartFailureWindow window(StartFailureWindow::storeInUse("/home/anna/defaults.sqlite3"));
    window.show();
    QWindow* handle = window.windowHandle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(handle));
    EXPECT_FALSE(handle->icon().isNull());
    if (isX11()) {
        X11Probe probe(desktop()->x11Display());
        EXPECT_TRUE(probe.hasIcon(xid(handle)));
        const auto hints = probe.sizeHints(xid(handle));
        EXPECT_TRUE(hints.minimum && hints.minimum == hints.maximum) << "one size, so no maximize";
        for (const std::string& action : probe.allowedActions(xid(handle))) {
            EXPECT_EQ(action.find("MAXIMIZE"), std::string::npos) << action;
        }
    }
    if (isX11()) {
        // The key goes through the X server, as the keyboard's would.
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("key"), QStringLiteral("Escape")}),
                  0);
    } else {
        QTest::keyClick(&window, Qt::Key_Escape);
    }
    EXPECT_TRUE(processEventsUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(window.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace quorvel::test
