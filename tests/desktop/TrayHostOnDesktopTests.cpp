#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/AppController.h"
#include "app/ShellFakes.h"
#include "app/TrayAvailabilityMonitor.h"
#include "app/TrayController.h"
#include "desktop/Desktop.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/QtEventLoop.h"
#include "support/TestConditions.h"

namespace quorvel::test {
namespace {

constexpr const char* kStandInPanel = R"(
import QtQuick
Rectangle {
    required property var viewModel
    signal quitRequested()
    signal settingsRequested()
    width: 300
    implicitHeight: 120
    color: "#3366aa"
}
)";

/// This program runs on the X server only: a Wayland compositor has neither tray kind.
bool skipUnlessX11() {
    return desktop() == nullptr || desktop()->kind() != DisplaySession::Kind::x11;
}

// The desktop's tray starts after the app, as it often does at login, and ends while the app
// runs: the real monitor, Qt's real tray icon and the real panel window on a real X server.
TEST(TrayHostOnDesktop, TheAppMovesIntoALateStatusNotifierHostAndBackIntoAWindow) {
    if (skipUnlessX11()) {
        ORBENU_SKIP_WITHOUT("desktop", desktopUnavailableReason() << " (X11 only)");
    }
    QTemporaryDir dir;
    QFile panelFile(dir.filePath("Panel.qml"));
    ASSERT_TRUE(panelFile.open(QIODevice::WriteOnly));
    panelFile.write(kStandInPanel);
    panelFile.close();

    TrayAvailabilityMonitor monitor(QDBusConnection::sessionBus(), {});
    ASSERT_FALSE(monitor.isAvailable()) << "a tray before the test made one";
    auto journal = std::make_shared<std::vector<std::string>>();
    AppController::Collaborators collaborators;
    collaborators.trackingService = std::make_shared<RecordingTrackingService>(journal);
    auto scheduler = std::make_shared<ManualScheduler>();
    collaborators.scheduler = scheduler;
    collaborators.terminationFlush = [](TerminationCoordinator::FlushReport report) {
        report.closed(nullptr);
        report.ended();
    };
    collaborators.trayHost = &monitor;
    AppController::Options options;
    options.panelSource = QUrl::fromLocalFile(dir.filePath("Panel.qml"));
    options.handleSignals = false;
    AppController controller(collaborators, options);
    QString errors;
    ASSERT_TRUE(controller.start(&errors)) << errors.toStdString();
    ASSERT_EQ(controller.tray(), nullptr);
    QQuickWindow* window = controller.panel()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, test::scaledMs(5000)));
    EXPECT_FALSE(controller.panel()->isPopup());

    FakeStatusNotifierWatcher watcher(desktop()->busAddress());
    watcher.appear(/*hostRegistered=*/true);
    ASSERT_TRUE(processEventsUntil([&] { return controller.tray() != nullptr; }));
    // Qt's icon went to the host on the bus, not to an X11 tray there is none of.
    ASSERT_TRUE(processEventsUntil([&] { return !watcher.registeredItems().empty(); }));

    // Open or not, the window is the popup from its next opening on.
    controller.panel()->hide();
    EXPECT_TRUE(controller.panel()->isPopup());
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    controller.tray()->trigger(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, test::scaledMs(5000)));
    EXPECT_TRUE(window->flags().testFlag(Qt::Tool));

    // A host that restarts gets Qt's icon again by itself.
    TrayController* icon = controller.tray();
    watcher.disappear();
    ASSERT_TRUE(processEventsUntil([&] { return !monitor.isAvailable(); }));
    watcher.appear(/*hostRegistered=*/true);
    ASSERT_TRUE(processEventsUntil([&] { return !watcher.registeredItems().empty(); }));
    ASSERT_TRUE(processEventsUntil([&] { return monitor.isAvailable(); }));
    scheduler->advance(AppController::kTrayLossGrace.count() + 1);
    EXPECT_EQ(controller.tray(), icon);

    watcher.disappear();
    ASSERT_TRUE(processEventsUntil([&] {
        scheduler->advance(1);
        return controller.tray() == nullptr;
    }));
    EXPECT_FALSE(controller.panel()->isPopup());
    EXPECT_FALSE(window->flags().testFlag(Qt::FramelessWindowHint));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, test::scaledMs(5000)))
        << "the app must stay within reach";
}

/// An X11 tray of the test's own: it takes the screen's tray selection and says so to the
/// root window, as a tray does when it starts.
class StandInX11Tray {
  public:
    explicit StandInX11Tray(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), &screenNumber_);
    }
    ~StandInX11Tray() { xcb_disconnect(connection_); }
    StandInX11Tray(const StandInX11Tray&) = delete;
    StandInX11Tray& operator=(const StandInX11Tray&) = delete;

    bool start() {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber_; ++i) {
            xcb_screen_next(&screens);
        }
        const xcb_window_t root = screens.data->root;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber_));
        xcb_set_selection_owner(connection_, window_, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t announce{};
        announce.response_type = XCB_CLIENT_MESSAGE;
        announce.format = 32;
        announce.window = root;
        announce.type = atom("MANAGER");
        announce.data.data32[0] = XCB_CURRENT_TIME;
        announce.data.data32[1] = selection;
        announce.data.data32[2] = window_;
        xcb_send_event(connection_, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&announce));
        return xcb_flush(connection_) > 0;
    }
    /// Ends as a tray that quits: its window goes, and the selection with it.
    void stop() {
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

  private:
    xcb_atom_t atom(const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t window_ = 0;
};

// Qt is not asked in these: it would settle its tray protocol for the other test of this process.
TrayAvailabilityMonitor::Options followingX11() {
    return {.followX11Tray = true, .iconCanShow = [] { return true; }};
}

TEST(TrayHostOnDesktop, AnX11TrayIsFollowedAsItStartsAndEnds) {
    if (skipUnlessX11()) {
        ORBENU_SKIP_WITHOUT("desktop", desktopUnavailableReason() << " (X11 only)");
    }
    TrayAvailabilityMonitor monitor(QDBusConnection::sessionBus(), followingX11());
    ASSERT_FALSE(monitor.isAvailable());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        StandInX11Tray tray(desktop()->x11Display());
        ASSERT_TRUE(tray.start());
        ASSERT_TRUE(processEventsUntil([&] { return monitor.isAvailable(); }));
        EXPECT_TRUE(monitor.hasX11Tray());
        tray.stop();
        ASSERT_TRUE(processEventsUntil([&] { return !monitor.isAvailable(); }));
    }
}

// Qt's icons went to the bus at its first check: an X11 tray would never show them.
TEST(TrayHostOnDesktop, AfterABusHostOnlyBusHostsCount) {
    if (skipUnlessX11()) {
        ORBENU_SKIP_WITHOUT("desktop", desktopUnavailableReason() << " (X11 only)");
    }
    FakeStatusNotifierWatcher watcher(desktop()->busAddress());
    watcher.appear(/*hostRegistered=*/true);
    TrayAvailabilityMonitor monitor(QDBusConnection::sessionBus(), followingX11());
    ASSERT_TRUE(monitor.isAvailable());
    watcher.setHostRegistered(false);
    ASSERT_TRUE(processEventsUntil([&] { return !monitor.isAvailable(); }));

    StandInX11Tray tray(desktop()->x11Display());
    ASSERT_TRUE(tray.start());
    ASSERT_TRUE(processEventsUntil([&] { return monitor.hasX11Tray(); }));
    EXPECT_FALSE(monitor.isAvailable());
    watcher.setHostRegistered(true);
    ASSERT_TRUE(processEventsUntil([&] { return monitor.isAvailable(); }));
    tray.stop();
    watcher.disappear();
}

}  // namespace
}  // namespace quorvel::test
