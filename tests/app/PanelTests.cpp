/*
 * Checks where the tray panel opens and how its window behaves. The first half feeds tray
 * rectangles, click points and screen areas to the position functions and compares exact pixels.
 * The second half loads a small QML panel from a temporary directory through PanelController and
 * drives the window with toggles, keys, closing and focus changes. Tests that send keys or depend
 * on focus first wait until the window is active.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/shell/PanelController.h"
#include "app/shell/PanelPlacement.h"
#include "support/QtEventLoop.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

struct PlacementCase {
    const char* name;
    QRect tray;
    QPoint expected;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const PlacementCase& value, std::ostream* out) {
    *out << value.name;
}

class PanelPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PanelPlacement, OpensByTheTrayOrAtTheTopRight) {
    const QRect screen(0, 0, 1920, 1080);
    EXPECT_EQ(panelPosition(GetParam().tray, screen, QSize(300, 400)), GetParam().expected);
}

// The panel is centred on the icon with an 8 px gap, then kept on the screen. For topBar the
// icon's centre is (1000 + 1023) / 2 = 1011, so x is 1011 - 150 = 861 and y is 24 + 8 = 32;
// bottomBar gives y = 1056 - 8 - 400 = 648. At the right corner 1909 - 150 = 1759 is cut to 1920 -
// 300 = 1620. With no geometry, x is 1920 - 300 - 8 = 1612.
INSTANTIATE_TEST_SUITE_P(
    Trays, PanelPlacement,
    ::testing::Values(PlacementCase{"noGeometry", QRect(), QPoint(1612, 8)},
                      PlacementCase{"topBar", QRect(1000, 0, 24, 24), QPoint(861, 32)},
                      PlacementCase{"bottomBar", QRect(1000, 1056, 24, 24), QPoint(861, 648)},
                      PlacementCase{"topRightCorner", QRect(1900, 0, 20, 24), QPoint(1620, 32)},
                      PlacementCase{"topLeftCorner", QRect(0, 0, 20, 24), QPoint(0, 32)}),
    [](const auto& info) { return std::string(info.param.name); });

// A StatusNotifierItem host tells no icon geometry: the click's pointer is the anchor. The
// screen's free area ends above a 40 px bottom bar.
struct PointerCase {
    const char* name;
    QRect icon;
    QPoint pointer;
    QPoint expected;
};

void PrintTo(const PointerCase& value, std::ostream* out) {
    *out << value.name;
}

class PanelAtThePointer : public ::testing::TestWithParam<PointerCase> {};

TEST_P(PanelAtThePointer, OpensByTheClickInsideTheFreeArea) {
    const QRect freeArea(0, 0, 1920, 1040);
    const QRect anchor = panelAnchor(GetParam().icon, GetParam().pointer);
    EXPECT_EQ(panelPosition(anchor, freeArea, QSize(300, 400)), GetParam().expected);
}

// The pointer acts as a 1 px anchor: topBar gives x = 1000 - 150 = 850 and y = 10 + 1 + 8 = 19. At
// the bottom the pointer lies on the bar, outside the free area, so 1060 - 8 - 400 = 652 is pulled
// up to 1040 - 400 = 640. An icon rectangle with a position but no size counts as no geometry, and
// one with a size wins over the pointer.
INSTANTIATE_TEST_SUITE_P(
    Clicks, PanelAtThePointer,
    ::testing::Values(
        PointerCase{"bottomBarMiddle", QRect(), QPoint(1000, 1060), QPoint(850, 640)},
        PointerCase{"bottomBarRightCorner", QRect(), QPoint(1910, 1060), QPoint(1620, 640)},
        PointerCase{"bottomBarLeftCorner", QRect(), QPoint(5, 1060), QPoint(0, 640)},
        PointerCase{"topBar", QRect(), QPoint(1000, 10), QPoint(850, 19)},
        PointerCase{"emptyIconGeometry", QRect(1000, 1045, 0, 0), QPoint(1000, 1060),
                    QPoint(850, 640)},
        PointerCase{"iconGeometryWins", QRect(1000, 0, 24, 24), QPoint(5, 1060), QPoint(861, 32)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelPlacementSmallScreen, APanelTallerThanTheScreenStartsAtItsTop) {
    // x is 800 - 300 - 8 = 492. A 400 px panel cannot fit in 300 px, so the area's top edge, 30,
    // wins and the rest runs off the bottom.
    EXPECT_EQ(panelPosition(QRect(), QRect(0, 30, 800, 300), QSize(300, 400)), QPoint(492, 30));
}

/// A minimal panel with the real one's interface.
constexpr const char* kPanelStandIn = R"(
import QtQuick
Rectangle {
    required property var viewModel
    signal quitRequested()
    signal settingsRequested()
    objectName: "standInPanel"
    width: 300
    implicitHeight: 120
    property string modelName: viewModel ? viewModel.objectName : ""
}
)";

class PanelControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The file is a local, so it is closed and flushed to disk when SetUp returns, before a
        // test loads it.
        QFile file(dir.filePath("StandInPanel.qml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kPanelStandIn);
        viewModel.setObjectName("dashboard");
    }
    std::unique_ptr<PanelController> make(PanelController::Mode mode) {
        auto controller = std::make_unique<PanelController>(
            engine, &viewModel, mode, QUrl::fromLocalFile(dir.filePath("StandInPanel.qml")));
        QString errors;
        // ASSERT_TRUE would not compile here, as it returns nothing from a function that returns a
        // value. A failed load is recorded and the test goes on.
        EXPECT_TRUE(controller->load(&errors)) << errors.toStdString();
        return controller;
    }
    QQuickItem* panel(PanelController& controller) {
        return controller.window()->property("panel").value<QQuickItem*>();
    }

    QTemporaryDir dir;
    QQmlEngine engine;
    QObject viewModel;
};

TEST_F(PanelControllerTest, HostsThePanelWithItsViewModelAndSize) {
    auto controller = make(PanelController::Mode::normalWindow);
    QQuickWindow* window = controller->window();
    EXPECT_EQ(window->objectName(), "panel");
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->width(), 300);
    EXPECT_EQ(window->height(), 120);
    EXPECT_EQ(panel(*controller)->property("modelName").toString(), "dashboard");
    // No event loop runs between the change and the check, so the window has to follow
    // implicitHeight at once.
    panel(*controller)->setProperty("implicitHeight", 260);
    EXPECT_EQ(window->height(), 260);
}

TEST_F(PanelControllerTest, APanelThatDoesNotLoadIsReported) {
    PanelController controller(engine, &viewModel, PanelController::Mode::normalWindow,
                               QUrl::fromLocalFile(dir.filePath("Missing.qml")));
    QString errors;
    EXPECT_FALSE(controller.load(&errors));
    EXPECT_FALSE(errors.isEmpty());
    EXPECT_EQ(controller.window(), nullptr);
}

TEST_F(PanelControllerTest, TheTrayClickTogglesThePanel) {
    auto controller = make(PanelController::Mode::normalWindow);
    controller->toggle();
    EXPECT_TRUE(controller->isVisible());
    controller->toggle();
    EXPECT_FALSE(controller->isVisible());
}

TEST_F(PanelControllerTest, QuitFromThePanelAndFromTheShortcutReachTheShell) {
    auto controller = make(PanelController::Mode::normalWindow);
    QSignalSpy quit(controller.get(), &PanelController::quitRequested);
    QSignalSpy settings(controller.get(), &PanelController::settingsRequested);
    // The panel's type exists only in QML, so its signals are emitted by name.
    QMetaObject::invokeMethod(panel(*controller), "quitRequested");
    QMetaObject::invokeMethod(panel(*controller), "settingsRequested");
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(settings.count(), 1);

    controller->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window(), test::scaledMs(5000)));
    QTest::keyClick(controller->window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 2);
}

// By a tray the panel goes; without one it is the app's only way back and stays in the
// desktop's window list, minimised.
TEST_F(PanelControllerTest, EscapeOrClosingHidesThePopupAndMinimisesTheWindow) {
    for (const auto mode :
         {PanelController::Mode::trayPopup, PanelController::Mode::normalWindow}) {
        const bool popup = mode == PanelController::Mode::trayPopup;
        for (const bool escape : {true, false}) {
            SCOPED_TRACE(std::string(popup ? "popup" : "window") +
                         (escape ? ", Escape" : ", close"));
            // A fresh controller for each of the four rounds keeps a hidden or minimised state
            // from carrying over.
            auto controller = make(mode);
            QQuickWindow* window = controller->window();
            controller->show();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window, test::scaledMs(5000)));
            if (escape) {
                QTest::keyClick(window, Qt::Key_Escape);
            } else {
                window->close();
            }
            // A minimised window still counts as visible in Qt, so the two modes need different
            // end conditions.
            ASSERT_TRUE(test::processEventsUntil([&] {
                return popup ? !controller->isVisible()
                             : window->windowStates().testFlag(Qt::WindowMinimized);
            }));
            EXPECT_EQ(controller->isVisible(), !popup);

            // Brought back whole.
            controller->show();
            EXPECT_TRUE(controller->isVisible());
            EXPECT_FALSE(window->windowStates().testFlag(Qt::WindowMinimized));
        }
    }
}

TEST_F(PanelControllerTest, APopupThatGrowsAboveABottomBarMovesUpToStayByIt) {
    auto controller = make(PanelController::Mode::trayPopup);
    const QRect area = controller->window()->screen()->availableGeometry();
    // QRect::bottom() is the last row inside, so a 24 px icon that starts 23 above it ends flush
    // with the area.
    const QRect icon(area.center().x(), area.bottom() - 23, 24, 24);
    controller->show(icon);
    QQuickWindow* window = controller->window();
    // The + 1 turns the last row inside into the first row below, and 8 is the gap. With an icon
    // top of 1056 and a height of 120 the window covers rows 928 to 1047; at 260 it must start at
    // 788 to keep the same bottom.
    EXPECT_EQ(window->geometry().bottom() + 1 + 8, icon.top());

    panel(*controller)->setProperty("implicitHeight", 260);
    EXPECT_EQ(window->height(), 260);
    EXPECT_EQ(window->geometry().bottom() + 1 + 8, icon.top());
}

TEST_F(PanelControllerTest, TheNormalWindowOffersNoMaximize) {
    auto controller = make(PanelController::Mode::normalWindow);
    EXPECT_FALSE(controller->isPopup());
    EXPECT_FALSE(controller->window()->flags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(controller->window()->flags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(controller->window()->minimumSize(), controller->window()->maximumSize());
}

TEST_F(PanelControllerTest, ByTheTrayItIsAToolWindowThatHidesWhenItLosesTheFocus) {
    auto controller = make(PanelController::Mode::trayPopup);
    EXPECT_TRUE(controller->window()->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(controller->window()->flags().testFlag(Qt::Tool));
    controller->toggle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window(), test::scaledMs(5000)));

    QWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, test::scaledMs(5000)));
    EXPECT_FALSE(controller->isVisible());
    // The tray click that took the focus away must not show the panel again at once.
    controller->toggle();
    EXPECT_FALSE(controller->isVisible());
    // Only the one toggle after the focus loss is swallowed; the next opens the panel.
    controller->toggle();
    EXPECT_TRUE(controller->isVisible());
}

}  // namespace
}  // namespace quorvel
