#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ShellFakes.h"
#include "app/linux/TrayAvailabilityMonitor.h"
#include "app/shell/AppController.h"
#include "app/shell/MenuBarIconLabel.h"
#include "app/shell/TrayController.h"
#include "desktop/Desktop.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/QtEventLoop.h"
#include "support/TestConditions.h"
#include "support/VirtualScheduler.h"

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
// runs: the real monitor, the real tray icon and the real panel window on a real X server.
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
    AppController::Dependencies collaborators;
    collaborators.trackingService = std::make_shared<RecordingTrackingService>(journal);
    auto scheduler = std::make_shared<VirtualScheduler>();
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
    // The icon went to the host on the bus, not to an X11 tray there is none of.
    ASSERT_TRUE(processEventsUntil([&] { return !watcher.registeredItems().empty(); }));

    // Open or not, the window is the popup from its next opening on.
    controller.panel()->hide();
    EXPECT_TRUE(controller.panel()->isPopup());
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    controller.tray()->trigger(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, test::scaledMs(5000)));
    EXPECT_TRUE(window->flags().testFlag(Qt::Tool));

    // A host that restarts gets the icon again by itself.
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

// A desktop's host reads the icon and the tooltip when the item registers and again after each
// change signal: it must get painted images, and only a label that changed is sent again.
TEST(TrayHostOnDesktop, AStatusNotifierHostReadsThePaintedIconOnlyWhenTheLabelChanges) {
    if (skipUnlessX11()) {
        GTEST_SKIP() << "no desktop: " << desktopUnavailableReason() << " (X11 only)";
    }
    FakeStatusNotifierWatcher host(desktop()->busAddress(), {.readsItems = true});
    host.appear(/*hostRegistered=*/true);
    const auto label = [](const char* time) {
        return MenuBarIconLabel{.formattedTime = QString::fromLatin1(time), .showsTime = true};
    };
    TrayController tray(TrayController::Host::statusNotifier);
    tray.setLabel(label("07:30"));
    tray.show();
    ASSERT_TRUE(processEventsUntil([&] { return host.toolTipReads() > 0; }));
    EXPECT_EQ(host.lastToolTipTitle(), "Orbenu – 07:30");
    const auto images = host.lastIcon();
    ASSERT_FALSE(images.empty());
    std::vector<int> sides;
    for (const auto& image : images) {
        EXPECT_EQ(image.width, image.height);
        EXPECT_TRUE(image.painted) << image.width << " px";
        sides.push_back(image.width);
    }
    // Each change sends every image: the sizes panels show at scales 1 and 2, and none larger.
    std::sort(sides.begin(), sides.end());
    EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 48}));

    // Reads of the first icon may still come in from the registration (the item announces its
    // icon again once it is registered), and one asked for before a change is answered with the
    // changed icon: counted below are only the reads asked for after a first change has been
    // read and nothing is left unanswered.
    const auto readAfter = [&](const char* time) {
        return processEventsUntil([&] {
            return host.lastToolTipTitle() == std::string("Orbenu – ") + time &&
                   host.readsInFlight() == 0;
        });
    };
    tray.setLabel(label("07:31"));
    ASSERT_TRUE(readAfter("07:31"));
    const std::size_t before = host.lastIconContent();
    tray.setLabel(label("07:32"));
    // The host asks for the icon before the tooltip, and the answers come in that order.
    ASSERT_TRUE(readAfter("07:32"));
    const std::size_t changed = host.lastIconContent();
    EXPECT_NE(changed, before);
    tray.setLabel(label("07:32"));
    tray.setLabel(label("07:33"));
    ASSERT_TRUE(readAfter("07:33"));
    EXPECT_NE(host.lastIconContent(), changed);
    // Each changed label was sent once; the repeated one not at all.
    EXPECT_EQ(host.iconReadsOf(changed), 1);
    EXPECT_EQ(host.iconReadsOf(host.lastIconContent()), 1);
}

/// An X11 tray of the test's own: it takes the screen's tray selection and says so to the
/// root window, as a tray does when it starts. Asked to dock an icon (XEmbed), it puts the
/// icon's window into a slot as high as the tray and as wide as the icon's window asks to be at
/// least, following that request as it changes, as trays built on GTK's sockets do.
class StandInX11Tray {
  public:
    static constexpr int kHeight = 22;

    struct Slot {
        int width = 0;
        int height = 0;
    };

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
        send(root, "MANAGER", {XCB_CURRENT_TIME, selection, window_, 0, 0},
             XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        return xcb_flush(connection_) > 0;
    }
    /// Ends as a tray that quits: its window goes, and the selection with it.
    void stop() {
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

    /// Handles what has arrived: a docking request, or an icon's new size request.
    void pump() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto type = event->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                constexpr std::uint32_t kRequestDock = 0;
                if (message->type == atom("_NET_SYSTEM_TRAY_OPCODE") &&
                    message->data.data32[1] == kRequestDock) {
                    dock(message->data.data32[2]);
                }
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == icon_ && notify->atom == XCB_ATOM_WM_NORMAL_HINTS) {
                    fitSlot();
                }
            }
            std::free(event);
        }
    }

    /// The docked icon's slot; none before an icon docked.
    std::optional<Slot> slot() const { return slot_; }

  private:
    /// A client message about (and to) `window`.
    void send(xcb_window_t window, const std::string& type, const std::uint32_t (&data)[5],
              std::uint32_t eventMask) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(type);
        std::copy(std::begin(data), std::end(data), message.data.data32);
        xcb_send_event(connection_, 0, window, eventMask, reinterpret_cast<const char*>(&message));
    }

    void dock(xcb_window_t icon) {
        icon_ = icon;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        slotWindow_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, slotWindow_, screen->root, 0, 0,
                          kHeight, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          0, nullptr);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, icon_, XCB_CW_EVENT_MASK, &events);
        xcb_reparent_window(connection_, icon_, slotWindow_, 0, 0);
        xcb_map_window(connection_, slotWindow_);
        fitSlot();
        // XEMBED_EMBEDDED_NOTIFY: the icon's window may show itself now.
        send(icon_, "_XEMBED", {XCB_CURRENT_TIME, 0, 0, slotWindow_, 0}, XCB_EVENT_MASK_NO_EVENT);
        xcb_flush(connection_);
    }

    void fitSlot() {
        // flags, x, y, width, height, then the minimum width and height.
        xcb_get_property_reply_t* hints =
            xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, icon_, XCB_ATOM_WM_NORMAL_HINTS,
                                                    XCB_ATOM_WM_SIZE_HINTS, 0, 18),
                                   nullptr);
        int width = kHeight;
        constexpr std::uint32_t kMinSize = 1U << 4;
        if (hints && hints->format == 32 && xcb_get_property_value_length(hints) >= 7 * 4) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(hints));
            if (values[0] & kMinSize) {
                width = std::max(1, static_cast<int>(values[5]));
            }
        }
        std::free(hints);
        const std::uint32_t size[] = {static_cast<std::uint32_t>(width), kHeight};
        constexpr std::uint16_t kSize = XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
        xcb_configure_window(connection_, slotWindow_, kSize, size);
        xcb_configure_window(connection_, icon_, kSize, size);
        xcb_flush(connection_);
        slot_ = Slot{.width = width, .height = kHeight};
    }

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
    xcb_window_t icon_ = 0;
    xcb_window_t slotWindow_ = 0;
    std::optional<Slot> slot_;
};

// An X11 tray gives the icon a slot as wide as its window asks for; Qt's own request grows with
// its scale factor, so at a scale of 2 the slot was twice as wide as the tray is high. Run in a
// process of its own, as Qt settles its tray protocol once per run.
TEST(XEmbedTrayOnDesktop, TheIconsSlotIsAsWideAsTheTrayIsHigh) {
    if (skipUnlessX11()) {
        GTEST_SKIP() << "no desktop: " << desktopUnavailableReason() << " (X11 only)";
    }
    StandInX11Tray tray(desktop()->x11Display());
    ASSERT_TRUE(tray.start());
    TrayController icon;
    icon.show();
    ASSERT_TRUE(processEventsUntil([&] {
        tray.pump();
        return tray.slot().has_value();
    })) << "the icon never asked to dock";
    // The slot settles once the icon's window has said what it needs.
    EXPECT_TRUE(processEventsUntil([&] {
        tray.pump();
        return tray.slot()->width == StandInX11Tray::kHeight;
    })) << "the slot is "
        << tray.slot()->width << " wide";
}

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

// The icon went to the bus at the first host: an X11 tray would never show it.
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
