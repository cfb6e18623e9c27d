#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QApplication>
#include <cstring>
#include <ctime>

#include "app/PanelController.h"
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
// else on the X server with openbox. The desktop must exist before the application object,
// which binds to a display for good.
int main(int argc, char** argv) {
    using quorvel::test::DisplaySession;
    ::testing::InitGoogleTest(&argc, argv);
    auto kind = DisplaySession::Kind::x11;
    auto windowManager = DisplaySession::WindowManager::openbox;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--desktop=wayland") == 0) {
            kind = DisplaySession::Kind::wayland;
        } else if (std::strcmp(argv[i], "--desktop=xfwm4") == 0) {
            windowManager = DisplaySession::WindowManager::xfwm4;
        }
    }
    try {
        quorvel::test::session = std::make_unique<DisplaySession>(kind, windowManager);
        quorvel::test::session->applyEnvironment();
    } catch (const std::exception& error) {
        quorvel::test::unavailable = error.what();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_SCALE_FACTOR", "1");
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
