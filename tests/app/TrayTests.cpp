#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/AppTranslations.h"
#include "app/TrayController.h"
#include "app/TrayIconRenderer.h"

namespace quorvel {
namespace {

int opaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return count;
}

TEST(TrayIcon, PaintsTheTimeOrAClock) {
    const QImage time = renderTrayIcon("08:15", true, 64);
    const QImage otherTime = renderTrayIcon("08:16", true, 64);
    const QImage clock = renderTrayIcon("08:15", false, 64);
    EXPECT_EQ(time.size(), QSize(64, 64));
    EXPECT_GT(opaquePixels(time), 64 * 64 / 2);
    EXPECT_NE(time, otherTime);
    EXPECT_NE(time, clock);
}

class TrayControllerTest : public ::testing::Test {
  protected:
    void TearDown() override { translations.use("de"); }
    AppTranslations translations;
    TrayController tray;
};

TEST_F(TrayControllerTest, TheTooltipCarriesTheTime) {
    tray.setTimeText("07:30");
    EXPECT_EQ(tray.timeText(), "07:30");
    EXPECT_EQ(tray.toolTip(), "Orbenu – 07:30");
}

TEST_F(TrayControllerTest, TheMenuOpensThePanelAndQuitsInTheInterfaceLanguage) {
    QSignalSpy open(&tray, &TrayController::openPanelRequested);
    QSignalSpy settings(&tray, &TrayController::settingsRequested);
    QSignalSpy quit(&tray, &TrayController::quitRequested);
    EXPECT_EQ(tray.menuTexts(), (QStringList{"Orbenu öffnen", "Einstellungen…", "Orbenu beenden"}));
    tray.trigger(0);
    tray.trigger(1);
    tray.trigger(2);
    EXPECT_EQ(open.count(), 1);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 1);

    translations.use("en");
    tray.retranslate();
    EXPECT_EQ(tray.menuTexts(), (QStringList{"Open Orbenu", "Settings…", "Quit Orbenu"}));
}

}  // namespace
}  // namespace quorvel
