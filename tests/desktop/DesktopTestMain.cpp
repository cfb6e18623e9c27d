#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/shell/PanelController.h"
#include "app/shell/WindowFit.h"
#include "desktop/Desktop.h"

Q_IMPORT_QML_PLUGIN(OrbenuPlugin)
Q_IMPORT_QML_PLUGIN(OrbenuViewModelsPlugin)

namespace quorvel::test {

namespace {
std::unique_ptr<DisplaySession> session;
std::string unavailable;
}  // namespace

DisplaySession* desktop() {
    return session.get();
}

const std::string& desktopUnavailableReason() {
    return unavailable;
}

}  // namespace quorvel::test

// `--desktop=wayland` runs the tests on weston, `--desktop=xfwm4` on the X server with xfwm4,
// else on the X server with openbox; `--screen=WxH` gives the screen's size (1280x800 unless
// given) and `--scale=N` Qt's scale factor (1 unless given). The desktop must exist before the
// application object, which binds to a display for good.
int main(int argc, char** argv) {
    using quorvel::test::DisplaySession;
    ::testing::InitGoogleTest(&argc, argv);
    auto kind = DisplaySession::Kind::x11;
    auto windowManager = DisplaySession::WindowManager::openbox;
    DisplaySession::ScreenSize screen;
    QByteArray scale = "1";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--desktop=wayland") == 0) {
            kind = DisplaySession::Kind::wayland;
        } else if (std::strcmp(argv[i], "--desktop=xfwm4") == 0) {
            windowManager = DisplaySession::WindowManager::xfwm4;
        } else if (std::sscanf(argv[i], "--screen=%dx%d", &screen.width, &screen.height) == 2) {
            continue;
        } else if (std::strncmp(argv[i], "--scale=", 8) == 0) {
            scale = QByteArray(argv[i] + 8);
        }
    }
    try {
        quorvel::test::session = std::make_unique<DisplaySession>(kind, windowManager, screen);
        quorvel::test::session->applyEnvironment();
    } catch (const std::exception& error) {
        quorvel::test::unavailable = error.what();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_SCALE_FACTOR", scale);
    // As the app prepares Qt's Wayland backend.
    quorvel::WindowFit::keepWaylandWindowsShownWhileFramesAreLate();
    qputenv("TZ", "Europe/Berlin");
    tzset();
    int result = 0;
    {
        QApplication app(argc, argv);
        // As the app draws its panel.
        quorvel::PanelController::preferSoftwareSceneGraph();
        result = RUN_ALL_TESTS();
    }
    quorvel::test::session.reset();
    return result;
}
