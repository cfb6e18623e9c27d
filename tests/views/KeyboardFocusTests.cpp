/*
 * Checks keyboard use of the panel, the settings and the sign-in: which controls Tab reaches, in
 * what order, and whether focus leaves a visible mark. One helper tabs through a window and
 * compares each focused control with a picture taken without focus; two tests turn that record
 * into a name list and a pixel check. The other two press keys and read the result back from the
 * view model. Each scene builds its own harness, so no focus or state carries over.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "PanelHarness.h"
#include "SettingsHarness.h"
#include "WelcomeHarness.h"

namespace quorvel {
namespace {

/// A control the window's Tab reached, and how many pixels around it differ from the window
/// drawn without any focus.
struct Reached {
    QString name;
    int changedPixels = 0;
};

/// Presses Tab round the window's whole focus chain once, from no focus.
std::vector<Reached> walkTheTabChain(QQuickWindow* window, const std::function<void()>& settle) {
    // Clearing an item's focus can hand active focus to an enclosing scope, so this repeats until
    // nothing, or just the content item, holds it.
    while (QQuickItem* focused = window->activeFocusItem()) {
        if (focused == window->contentItem()) {
            break;
        }
        focused->setFocus(false);
    }
    settle();
    // Baseline for the later comparisons. It must be grabbed after focus is gone and the layout
    // has settled, or a mark already drawn would cancel out in the count.
    const QImage unfocused = window->grabWindow();
    std::vector<Reached> reached;
    QQuickItem* first = nullptr;
    // The cap ends the walk if focus never comes back to the first control; the longest chain
    // expected below has 16 entries.
    for (int press = 0; press < 40; ++press) {
        QTest::keyClick(window, Qt::Key_Tab);
        settle();
        QQuickItem* focused = window->activeFocusItem();
        if (!focused || focused == first || focused == window->contentItem()) {
            break;
        }
        if (!first) {
            first = focused;
        }
        const QImage image = window->grabWindow();
        // Six pixels are added on each side so that a ring drawn outside the control's own
        // rectangle counts too. The intersection keeps pixel() inside the image for controls near
        // the window's edge.
        const QRect around =
            focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()))
                .toAlignedRect()
                .adjusted(-6, -6, 6, 6)
                .intersected(image.rect());
        int changed = 0;
        // QRect's bottom() and right() are the last row and column inside, hence <=: top 0 and
        // height 10 give bottom 9.
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                changed += image.pixel(x, y) != unfocused.pixel(x, y) ? 1 : 0;
            }
        }
        reached.push_back({focused->objectName(), changed});
    }
    return reached;
}

/// The reached controls' names, comma-separated.
std::string names(const std::vector<Reached>& reached) {
    QStringList list;
    for (const Reached& r : reached) {
        list.append(r.name);
    }
    return list.join(QStringLiteral(", ")).toStdString();
}

/// A mark a user sees: at least a ring's worth of pixels round the control.
void expectEveryFocusMarked(const std::vector<Reached>& reached, const std::string& where) {
    constexpr int kMarkPixels = 40;
    for (const Reached& r : reached) {
        // EXPECT, not ASSERT, so that one run names every unmarked control.
        EXPECT_GE(r.changedPixels, kMarkPixels)
            << where << ": no visible focus on " << r.name.toStdString();
    }
}

TEST(KeyboardFocusTest, EveryControlOfThePanelIsReachedInOrderAndShowsItsFocus) {
    struct Scene {
        const char* name;
        void (test::PanelHarness::*setUp)();
        const char* chain;
    };
    // Items that share an object name repeat in the chain: four projectRow entries are the four
    // recent sample projects. In the form scene the form replaces the switcher, so its rows and
    // search field drop out.
    const std::vector<Scene> scenes{
        {"tracking off", &test::PanelHarness::setUpTrackingOff,
         "startButton, trackingOffQuitButton"},
        {"running", &test::PanelHarness::setUpRunning,
         "pauseButton, workTimeRow, searchField, projectRow, projectRow, projectRow, projectRow, "
         "newProjectButton, settingsButton, quitButton"},
        {"new-project form", &test::PanelHarness::setUpFormWithDuplicate,
         "pauseButton, nameField, customerField, notesField, swatch_B4592E, swatch_7A6FB4, "
         "swatch_4C8FBF, swatch_B4A23A, swatch_C4577A, swatch_3F9E7A, swatch_8A6D4B, "
         "swatch_5B6660, cancelButton, createButton, settingsButton, quitButton"},
    };
    for (const Scene& scene : scenes) {
        test::PanelHarness panel;
        (panel.*scene.setUp)();
        const auto reached = walkTheTabChain(panel.view.get(), [&] { panel.settle(); });
        EXPECT_EQ(names(reached), scene.chain) << scene.name;
        expectEveryFocusMarked(reached, scene.name);
    }
}

TEST(KeyboardFocusTest, EveryControlOfTheSettingsAndTheSignInShowsItsFocus) {
    test::SettingsHarness settings;
    settings.setUpSignedIn();
    const auto inSettings = walkTheTabChain(settings.view.get(), [&] { settings.settle(); });
    const std::string settingsChain = names(inSettings);
    // Looks for three names in the joined list, so other controls may be added without breaking
    // the test; the sign-in below is compared in full.
    for (const char* control : {"launchAtLoginSwitch", "languagePicker", "syncNowButton"}) {
        EXPECT_NE(settingsChain.find(control), std::string::npos)
            << control << " not reached in " << settingsChain;
    }
    expectEveryFocusMarked(inSettings, "settings");

    test::WelcomeHarness welcome;
    welcome.setUpSignedOut();
    const auto inWelcome = walkTheTabChain(welcome.window.get(), [&] { welcome.settle(); });
    EXPECT_EQ(names(inWelcome), "signInButton, gateQuitButton");
    expectEveryFocusMarked(inWelcome, "sign-in");
}

TEST(KeyboardFocusTest, TheNewProjectFormOpensWithItsNameFieldFocused) {
    test::PanelHarness panel;
    panel.setUpRunning();
    panel.click(panel.item(QStringLiteral("newProjectButton")));
    ASSERT_TRUE(panel.viewModel->isCreatingProject());
    QQuickItem* focused = panel.view->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), "nameField");
    // Keys go to the focused item, so the text arriving in the view model shows that the form
    // takes typing without a click first.
    panel.type(QStringLiteral("Akquise"));
    EXPECT_EQ(panel.viewModel->newProjectName(), "Akquise");
}

TEST(KeyboardFocusTest, ASwatchIsChosenWithTheKeyboard) {
    test::PanelHarness panel;
    panel.setUpFormWithDuplicate();
    // Starts from another colour, so the last colour check cannot pass without a change.
    ASSERT_EQ(panel.viewModel->newProjectColorHex(), "4C8FBF");
    QQuickItem* target = panel.item(QStringLiteral("swatch_C4577A"));
    ASSERT_NE(target, nullptr);
    // In the form's chain the target is seven presses after nameField, so 20 leaves room; the
    // assertion after the loop tells success from running out.
    for (int press = 0; press < 20 && panel.view->activeFocusItem() != target; ++press) {
        QTest::keyClick(panel.view.get(), Qt::Key_Tab);
        panel.settle();
    }
    ASSERT_EQ(panel.view->activeFocusItem(), target);
    QTest::keyClick(panel.view.get(), Qt::Key_Space);
    panel.settle();
    EXPECT_EQ(panel.viewModel->newProjectColorHex(), "C4577A");
    QQuickItem* ring = panel.item(QStringLiteral("ring"));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->parentItem(), target);
}

}  // namespace
}  // namespace quorvel
