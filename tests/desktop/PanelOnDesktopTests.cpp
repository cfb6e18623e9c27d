#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtMath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/DashboardFakes.h"
#include "app/shell/PanelController.h"
#include "app/shell/PanelPlacement.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopFixtures.h"
#include "support/Dates.h"
#include "support/ManualExecutor.h"
#include "support/QtEventLoop.h"
#include "support/TestConditions.h"
#include "viewmodels/DashboardViewModel.h"
#include "viewmodels/ProductTourViewModel.h"
#include "views/ProductTourAnchor.h"
#include "views/ProductTourFakes.h"
#include "views/StateRenderer.h"

namespace quorvel::test {
namespace {

QQuickItem* findVisible(QQuickItem* item, const QString& name) {
    if (item->objectName() == name && item->isVisible()) {
        return item;
    }
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findVisible(child, name)) {
            return found;
        }
    }
    return nullptr;
}

TimeEntry entry(const Uuid& projectId, const std::string& start,
                const std::optional<std::string>& end) {
    return entryOfTheDay(projectId, start, end);
}

std::string modeName(PanelController::Mode mode) {
    return mode == PanelController::Mode::trayPopup ? "trayPanel" : "normalWindow";
}

/// The real panel in its real window on a real desktop, over fake services.
class PanelOnDesktop : public ::testing::TestWithParam<PanelController::Mode> {
  protected:
    void SetUp() override {
        if (desktop() == nullptr) {
            ORBENU_SKIP_WITHOUT("desktop", desktopUnavailableReason());
        }
        TrackingSnapshot snapshot;
        snapshot.workDay.date = defaultTimeZone().startOfDay(now);
        snapshot.state = TrackingState::initial();
        tracking->publish(snapshot);
        website = projects->add("Website-Relaunch", "4C8FBF");
        support = projects->add("Kundensupport Müller GmbH", "C4577A");
        projects->recentIds = {website.id, support.id};

        engine.addImportPath(QStringLiteral("qrc:/"));
        viewModel =
            std::make_unique<DashboardViewModel>(tracking, projects, [this] { return now; });
        controller = std::make_unique<PanelController>(engine, viewModel.get(), GetParam());
        QString errors;
        ASSERT_TRUE(controller->load(&errors)) << errors.toStdString();
    }

    void TearDown() override {
        controller.reset();
        viewModel.reset();
    }

    QQuickWindow* window() const { return controller->window(); }
    QQuickItem* panel() const { return window()->property("panel").value<QQuickItem*>(); }

    void show() {
        controller->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), test::scaledMs(5000)));
    }

    void publishTracking(std::vector<TimeEntry> entries) {
        auto snapshot = tracking->currentSnapshot();
        snapshot.state.isEnabled = true;
        snapshot.state.activeProjectId = website.id;
        snapshot.workDay.entries = std::move(entries);
        tracking->publish(snapshot);
    }

    void click(const QString& objectName) {
        QQuickItem* item = findVisible(panel(), objectName);
        ASSERT_NE(item, nullptr) << objectName.toStdString();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    QSize contentSize() const {
        return {qCeil(panel()->width()), qCeil(panel()->implicitHeight())};
    }

    /// The window's size as the display server has it: the X server's geometry of the window,
    /// or on Wayland the size Qt's backend took from the compositor's last configure.
    QSize serverSize() const {
        if (desktop()->kind() == DisplaySession::Kind::x11) {
            const auto geometry =
                desktop()->x11WindowGeometry(static_cast<std::uint32_t>(window()->winId()));
            return geometry ? QSize(geometry->width, geometry->height) : QSize();
        }
        return window()->size();
    }

    /// Waits for the window to follow the content, then tells how far apart they are.
    ::testing::AssertionResult fitsContent(const char* step) {
        // A grab lays the scene out for the state it has now, however slowly frames come on a
        // busy machine; the layout may still settle over a few frames after that. A match with
        // a content size that is about to change would prove nothing.
        QCoreApplication::processEvents();
        (void)window()->grabWindow();
        QSize last;
        QElapsedTimer stable;
        stable.start();
        processEventsUntil([&] {
            const QSize content = contentSize();
            if (content != last) {
                last = content;
                stable.restart();
            }
            return stable.elapsed() > 250 && serverSize() == content && window()->size() == content;
        });
        const QSize content = contentSize();
        const QSize server = serverSize();
        if (server == content && window()->size() == content) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << step << ": content " << content.width() << "x" << content.height()
               << ", window on the server " << server.width() << "x" << server.height()
               << ", window in Qt " << window()->width() << "x" << window()->height();
    }

    /// A click where the display shows the item: on the X server through its pointer
    /// (xdotool), so that only a part of the window the server really shows can take it; on
    /// Wayland, where a client cannot move the pointer, through Qt.
    void clickOnScreen(QQuickItem* item) {
        const QPoint centre =
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        if (desktop()->kind() == DisplaySession::Kind::wayland) {
            QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre);
            return;
        }
        QProcess tool;
        tool.start(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"),
                    QString::number(window()->winId()), QString::number(centre.x()),
                    QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(tool.waitForFinished(30000) && tool.exitCode() == 0)
            << "xdotool: " << tool.readAllStandardError().toStdString();
    }

    /// A key typed on the display: on the X server through its keyboard (xdotool, to the window
    /// with the input focus), on Wayland through Qt.
    void typeOnScreen(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (desktop()->kind() == DisplaySession::Kind::wayland) {
            QTest::keyClick(window(), key, modifiers);
            return;
        }
        const QString name = key == Qt::Key_Space            ? QStringLiteral("space")
                             : modifiers & Qt::ShiftModifier ? QStringLiteral("shift+Tab")
                                                             : QStringLiteral("Tab");
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), name});
        ASSERT_TRUE(tool.waitForFinished(30000) && tool.exitCode() == 0)
            << "xdotool: " << tool.readAllStandardError().toStdString();
    }

    Date now = at("2024-05-01 10:00:09");
    std::shared_ptr<FakeWorkTrackingService> tracking = std::make_shared<FakeWorkTrackingService>();
    std::shared_ptr<FakeProjectService> projects = std::make_shared<FakeProjectService>();
    Project website;
    Project support;
    QQmlEngine engine;
    std::unique_ptr<DashboardViewModel> viewModel;
    std::unique_ptr<PanelController> controller;
};

TEST_P(PanelOnDesktop, GrowsWhenTrackingStarts) {
    show();
    ASSERT_TRUE(fitsContent("tracking off"));
    const int offHeight = window()->height();

    click(QStringLiteral("startButton"));
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->isTrackingEnabled(); }));
    EXPECT_TRUE(fitsContent("after Start"));
    EXPECT_NE(window()->height(), offHeight);
    EXPECT_NE(findVisible(panel(), QStringLiteral("quitButton")), nullptr);
}

TEST_P(PanelOnDesktop, FollowsTheNewProjectFormOpeningAndClosing) {
    publishTracking({entry(website.id, "09:00:00", std::nullopt)});
    show();
    ASSERT_TRUE(fitsContent("switcher"));
    const QSize switcher = window()->size();

    click(QStringLiteral("newProjectButton"));
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->isCreatingProject(); }));
    EXPECT_TRUE(fitsContent("form open"));
    EXPECT_NE(findVisible(panel(), QStringLiteral("createButton")), nullptr);

    click(QStringLiteral("cancelButton"));
    ASSERT_TRUE(processEventsUntil([&] { return !viewModel->isCreatingProject(); }));
    EXPECT_TRUE(fitsContent("form closed"));
    EXPECT_EQ(window()->size(), switcher);
}

TEST_P(PanelOnDesktop, FollowsSessionRowsAppearingAndDisappearing) {
    publishTracking({entry(website.id, "09:00:00", std::nullopt)});
    show();
    ASSERT_TRUE(fitsContent("one running entry"));

    publishTracking({
        entry(website.id, "07:00:00", "07:30:00"),
        entry(support.id, "07:30:00", "08:15:00"),
        entry(Project::pauseProjectId, "08:15:00", "08:30:00"),
        entry(website.id, "08:30:00", std::nullopt),
    });
    EXPECT_TRUE(fitsContent("rows appeared"));

    publishTracking({entry(website.id, "09:30:00", std::nullopt)});
    EXPECT_TRUE(fitsContent("rows gone"));

    // Hidden while the content changes, and shown again.
    controller->hide();
    publishTracking({
        entry(website.id, "07:00:00", "07:30:00"),
        entry(support.id, "07:30:00", std::nullopt),
    });
    show();
    EXPECT_TRUE(fitsContent("shown again"));
}

TEST_P(PanelOnDesktop, AMaximizeRequestLeavesItAtItsContentSize) {
    // Where the compositor places windows the panel is a decorated window in both modes.
    const bool wayland = desktop()->kind() == DisplaySession::Kind::wayland;
    EXPECT_EQ(controller->isPopup(), !wayland && GetParam() == PanelController::Mode::trayPopup);
    if (!controller->isPopup()) {
        EXPECT_FALSE(window()->flags().testFlag(Qt::FramelessWindowHint));
        EXPECT_FALSE(window()->flags().testFlag(Qt::WindowMaximizeButtonHint));
    }
    publishTracking({entry(website.id, "09:00:00", std::nullopt)});
    show();
    ASSERT_TRUE(fitsContent("shown"));

    // A maximize from the compositor or a window manager's menu must neither end the
    // connection to the display nor stretch the panel.
    window()->showMaximized();
    QTest::qWait(300);
    EXPECT_TRUE(fitsContent("after a maximize request"));
    click(QStringLiteral("newProjectButton"));
    ASSERT_TRUE(processEventsUntil([&] { return viewModel->isCreatingProject(); }));
    EXPECT_TRUE(fitsContent("form open after a maximize request"));
}

// A maximize answered while the app is busy, or while the display server is held, as on a
// loaded machine, and a panel that changes its height all the while: in whatever order the
// display server's answers and the panel's own changes arrive, the window is never resized
// against a maximized state, nor does its geometry go unsaid (on Wayland either ends the
// connection), and the panel ends at its content's size.
TEST_P(PanelOnDesktop, AMaximizeWhileTheAppIsBusyAndThePanelChangesLeavesItAlive) {
    publishTracking({entry(website.id, "09:00:00", std::nullopt)});
    show();
    ASSERT_TRUE(fitsContent("shown"));
    QTimer changes;
    QObject::connect(&changes, &QTimer::timeout, [&] {
        if (viewModel->isCreatingProject()) {
            viewModel->cancelCreateProject();
        } else {
            viewModel->beginCreateProject();
        }
    });
    changes.start(5);
    for (const int busyMs : {0, 20, 50, 100, 200, 0, 30, 80}) {
        SCOPED_TRACE(busyMs);
        window()->showMaximized();
        // Sends the request; then the main loop is held while the answer arrives.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
        QTest::qWait(100);
    }
    for (const int heldMs : {150, 300}) {
        SCOPED_TRACE(heldMs);
        // The display server held while the app goes on: its answers, and the frames it owes
        // the window, come late.
        window()->showMaximized();
        QCoreApplication::processEvents();
        desktop()->pauseDisplayServer();
        // Let go from another thread: on X11 the app waits for the server's replies meanwhile.
        std::thread resume([heldMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
            desktop()->resumeDisplayServer();
        });
        QTest::qWait(heldMs + 150);
        resume.join();
    }
    changes.stop();
    EXPECT_TRUE(fitsContent("after the maximize requests"));
}

TEST_P(PanelOnDesktop, TheScreenShowsThePanelAsItIsDrawn) {
    publishTracking(
        {entry(website.id, "07:00:00", "07:30:00"), entry(website.id, "07:30:00", std::nullopt)});
    show();
    ASSERT_TRUE(fitsContent("shown"));
    // No text cursor blinks into the comparison.
    window()->contentItem()->forceActiveFocus();
    QTest::qWait(200);
    const QImage drawn = window()->grabWindow().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), contentSize());

    if (desktop()->kind() == DisplaySession::Kind::wayland) {
        // The compositor's picture cannot be read back; what Qt drew must at least not be blank.
        EXPECT_NE(drawn.pixel(0, 0), drawn.pixel(drawn.width() / 2, 40));
        return;
    }
    std::optional<DisplaySession::Image> shown;
    processEventsUntil([&] {
        shown = desktop()->x11WindowImage(static_cast<std::uint32_t>(window()->winId()));
        return shown && shown->width == drawn.width() && shown->height == drawn.height();
    });
    ASSERT_TRUE(shown);
    ASSERT_EQ(QSize(shown->width, shown->height), drawn.size());
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = shown->pixels[static_cast<std::size_t>(y * shown->width + x)];
            if (std::abs(qRed(a) - qRed(b)) > 8 || std::abs(qGreen(a) - qGreen(b)) > 8 ||
                std::abs(qBlue(a) - qBlue(b)) > 8) {
                ++differing;
            }
        }
    }
    EXPECT_LE(differing, drawn.width() * drawn.height() / 200)
        << "pixels on the screen unlike the drawn panel";
    if (qEnvironmentVariableIsSet("ORBENU_DESKTOP_PICTURES")) {
        drawn.save(qEnvironmentVariable("ORBENU_DESKTOP_PICTURES") + "/drawn.png");
        QImage(reinterpret_cast<const uchar*>(shown->pixels.data()), shown->width, shown->height,
               QImage::Format_RGB32)
            .save(qEnvironmentVariable("ORBENU_DESKTOP_PICTURES") + "/shown.png");
    }
}

// The tour as a new user meets it, over every height the panel can have: finished by clicks on
// the card's main button, each card whole inside the window the display shows, its buttons on
// one row, and never over the element it points at. By the tray in German and signed in (five
// steps), as a window in English and local only (four).
TEST_P(PanelOnDesktop, TheTourIsFinishedByClicksOverEveryPanel) {
    enum class Scene { trackingOff, justStarted, running, paused };
    struct Run {
        const char* name;
        Scene scene;
        bool english;
        bool cloud;
    };
    const bool inEnglish = GetParam() == PanelController::Mode::normalWindow;
    std::vector<Run> runs;
    for (const auto& [name, scene] :
         {std::pair{"tracking off", Scene::trackingOff},
          std::pair{"just started", Scene::justStarted}, std::pair{"running", Scene::running},
          std::pair{"paused", Scene::paused}}) {
        runs.push_back({name, scene, inEnglish, !inEnglish});
    }
    for (const Run& run : runs) {
        const std::string where = std::string(run.name) + (run.english ? ", en" : ", de") +
                                  (run.cloud ? ", signed in" : ", local only");
        SCOPED_TRACE(where);
        TrackingSnapshot snapshot = tracking->currentSnapshot();
        snapshot.state = TrackingState::initial();
        snapshot.workDay.entries.clear();
        if (run.scene != Scene::trackingOff) {
            snapshot.state.isEnabled = true;
            snapshot.state.activeProjectId = website.id;
        }
        if (run.scene == Scene::justStarted) {
            snapshot.workDay.entries = {entry(website.id, "10:00:05", std::nullopt)};
        } else if (run.scene == Scene::running || run.scene == Scene::paused) {
            snapshot.workDay.entries = {entry(website.id, "07:00:00", "07:30:00"),
                                        entry(support.id, "07:30:00", "08:15:00"),
                                        entry(website.id, "08:30:00", std::nullopt)};
        }
        if (run.scene == Scene::paused) {
            snapshot.workDay.entries.back().endTime = at("2024-05-01 09:50:00");
            snapshot.workDay.entries.push_back(
                entry(Project::pauseProjectId, "09:50:00", std::nullopt));
            snapshot.state.lastActiveProjectIdBeforePause = website.id;
            snapshot.state.activeProjectId = Project::pauseProjectId;
        }
        tracking->publish(snapshot);

        const auto english = installEnglishTables(QString::fromLatin1(run.english ? "en" : "de"));
        ASSERT_EQ(english.empty(), !run.english);
        controller.reset();
        viewModel =
            std::make_unique<DashboardViewModel>(tracking, projects, [this] { return now; });
        controller = std::make_unique<PanelController>(engine, viewModel.get(), GetParam());
        ASSERT_TRUE(controller->load());
        engine.retranslate();
        auto status = std::make_shared<FakeProductTourStatusService>();
        auto worker = std::make_shared<ManualExecutor>();
        ProductTourViewModel tour(ProductTourViewModel::Dependencies{
            .statusService = status, .worker = worker, .isCloudConfigured = run.cloud});
        window()->setProperty("productTourViewModel", QVariant::fromValue(&tour));
        show();
        tour.checkAndShowIfNeeded();
        worker->runPending();
        ASSERT_TRUE(processEventsUntil([&] { return tour.phaseName() == "welcome"; }));

        QSignalSpy moves(&tour, &ProductTourViewModel::phaseChanged);
        int cards = 0;
        while (tour.phaseName() != "hidden" && cards < 10) {
            const std::string card = where + ", card " + std::to_string(++cards);
            ASSERT_TRUE(processEventsUntil([&] {
                QQuickItem* overlay = findVisible(panel(), QStringLiteral("productTourOverlay"));
                return overlay && overlay->opacity() == 1;
            })) << card;
            ASSERT_TRUE(fitsContent(card.c_str()));
            const QRectF shown(QPointF(0, 0), window()->size());
            QQuickItem* cardItem = findVisible(panel(), QStringLiteral("tourCard"));
            ASSERT_NE(cardItem, nullptr) << card;
            const QRectF cardRect =
                cardItem->mapRectToScene(QRectF(0, 0, cardItem->width(), cardItem->height()));
            EXPECT_TRUE(shown.contains(cardRect)) << card;
            std::optional<double> row;
            for (const char* name :
                 {"tourSkipButton", "tourEndButton", "tourBackButton", "tourPrimaryButton"}) {
                QQuickItem* button = findVisible(panel(), QString::fromLatin1(name));
                if (!button) {
                    continue;
                }
                const QRectF r =
                    button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
                EXPECT_TRUE(cardRect.contains(r)) << card << ": " << name << " outside the card";
                EXPECT_TRUE(shown.contains(r)) << card << ": " << name << " outside the window";
                if (row) {
                    EXPECT_DOUBLE_EQ(r.center().y(), *row) << card << ": " << name << " wraps";
                }
                row = r.center().y();
            }
            if (QQuickItem* target = ProductTourAnchor::find(panel(), tour.currentTarget())) {
                EXPECT_FALSE(cardRect.intersects(
                    target->mapRectToScene(QRectF(0, 0, target->width(), target->height()))))
                    << card << ": the card covers " << tour.currentTarget().toStdString();
            }
            const int before = static_cast<int>(moves.count());
            clickOnScreen(findVisible(panel(), QStringLiteral("tourPrimaryButton")));
            ASSERT_TRUE(processEventsUntil([&] { return moves.count() > before; }))
                << card << ": the click on the main button did nothing";
        }
        EXPECT_EQ(cards, (run.cloud ? 5 : 4) + 2);
        worker->runPending();
        EXPECT_EQ(status->markCount, 1);
        // The room made for the card goes with it, once the card has faded out: slow frames
        // on a busy machine can keep the wider content steady for a while before that.
        EXPECT_TRUE(processEventsUntil([&] { return contentSize().width() == 300; }))
            << "content " << contentSize().width() << " px wide after the tour";
        EXPECT_TRUE(fitsContent("after the tour"));
        EXPECT_EQ(window()->width(), 300);
        controller.reset();
        engine.retranslate();
    }
}

// Keys typed under a tour card on the first-run panel go round the card's buttons and nowhere
// else: Tab, Tab, Space once quit the app through "Beenden" under the card.
TEST_P(PanelOnDesktop, KeysUnderTheTourCardStayInTheCard) {
    auto status = std::make_shared<FakeProductTourStatusService>();
    auto worker = std::make_shared<ManualExecutor>();
    ProductTourViewModel tour(ProductTourViewModel::Dependencies{
        .statusService = status, .worker = worker, .isCloudConfigured = true});
    window()->setProperty("productTourViewModel", QVariant::fromValue(&tour));
    show();
    ASSERT_TRUE(processEventsUntil([&] { return window()->isActive(); }));
    tour.checkAndShowIfNeeded();
    worker->runPending();
    QQuickItem* card = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        card = findVisible(panel(), QStringLiteral("tourCard"));
        return card != nullptr;
    }));
    const auto focused = [&]() -> QString {
        QQuickItem* item = window()->activeFocusItem();
        return item && card->isAncestorOf(item) ? item->objectName() : QStringLiteral("outside");
    };
    ASSERT_TRUE(processEventsUntil([&] { return focused() == "tourPrimaryButton"; }))
        << "the card did not take the focus";

    QSignalSpy quit(window(), SIGNAL(quitRequested()));
    for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
        for (int press = 0; press < 3; ++press) {
            const QString before = focused();
            typeOnScreen(modifiers ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
            ASSERT_TRUE(processEventsUntil([&] { return focused() != before; }))
                << "press " << press + 1 << " left the focus on " << before.toStdString();
            ASSERT_NE(focused(), "outside") << "press " << press + 1;
        }
    }
    // Back on the main button, as the card first showed: round to it again, and start the tour.
    ASSERT_EQ(focused(), "tourPrimaryButton");
    typeOnScreen(Qt::Key_Tab);
    typeOnScreen(Qt::Key_Tab);
    typeOnScreen(Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return tour.phaseName() == "step"; }));
    EXPECT_EQ(quit.count(), 0);
    EXPECT_FALSE(viewModel->isTrackingEnabled());
    window()->setProperty("productTourViewModel", QVariant());
}

// A tray host that tells no icon geometry: the panel opens at the click's pointer, kept inside
// the work area that the window manager leaves beside a 40-pixel bottom bar.
TEST_P(PanelOnDesktop, OpensAtThePointerInsideTheWorkAreaAboveABottomBar) {
    if (!controller->isPopup()) {
        // A normal window, or any window on Wayland, is placed by the window manager.
        EXPECT_TRUE(GetParam() == PanelController::Mode::normalWindow ||
                    desktop()->kind() == DisplaySession::Kind::wayland);
        return;
    }
    desktop()->addBottomBar(40);
    QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen->geometry().height();
    ASSERT_TRUE(processEventsUntil([&] {
        return screen->availableGeometry().height() == screenHeight - 40;
    })) << "the work area did not shrink";
    const QRect area = screen->availableGeometry();

    publishTracking({entry(website.id, "09:00:00", std::nullopt)});
    for (const QPoint pointer :
         {QPoint(area.right() - 5, screenHeight - 20), QPoint(area.center().x(), screenHeight - 20),
          QPoint(area.left() + 3, screenHeight - 20)}) {
        const QRect anchor = panelAnchor(QRect(), pointer);
        controller->show(anchor);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), test::scaledMs(5000)));
        ASSERT_TRUE(fitsContent("at the pointer"));
        const QPoint expected = panelPosition(anchor, area, contentSize());
        std::optional<DisplaySession::Geometry> real;
        processEventsUntil([&] {
            real = desktop()->x11WindowGeometry(static_cast<std::uint32_t>(window()->winId()));
            return real && QPoint(real->x, real->y) == expected;
        });
        ASSERT_TRUE(real);
        EXPECT_EQ(QPoint(real->x, real->y), expected);
        EXPECT_LE(real->y + real->height, area.bottom() + 1) << "the panel covers the bar";
        EXPECT_GE(real->x, area.left());
        EXPECT_LE(real->x + real->width, area.right() + 1);
        EXPECT_LE(std::abs(real->x + real->width / 2 - pointer.x()), real->width / 2);
        controller->hide();
    }
    desktop()->removeBottomBar();
    processEventsUntil([&] { return screen->availableGeometry().height() == screenHeight; });
}

INSTANTIATE_TEST_SUITE_P(Windows, PanelOnDesktop,
                         ::testing::Values(PanelController::Mode::trayPopup,
                                           PanelController::Mode::normalWindow),
                         [](const auto& info) { return modeName(info.param); });

}  // namespace
}  // namespace quorvel::test
