/*
 * Drives the tour card over a QML panel with clicks and key presses and reads back texts,
 * rectangles, focus and pixels. A typical test attaches the tour, sets up a panel state, asks the
 * view model to check the stored status, then runs the posted work by hand and waits for the fade
 * before it looks at the card. The geometry rules sit in one free function, so the fixture and the
 * parameterised run over four panel states apply the same ones. Ending the tour hides it at the
 * click, while the record is written when the posted work runs. The last test looks up tagged
 * elements in a small QML tree without the harness.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PanelHarness.h"
#include "StateRenderer.h"
#include "views/ProductTourAnchor.h"

namespace quorvel {
namespace {

// Narrower than the card, so the panel has to widen while the tour shows: 340 plus a margin of 8
// on both sides makes 356.
constexpr double kTourPanelWidth = 300;
constexpr double kCardWidth = 340;
constexpr double kEdge = 8;
// Gap between the target's edges and the spotlight ring around it.
constexpr double kPadding = 6;

/// The card shows whole, inside the panel with its margins, at its full width, with its
/// buttons on one row inside its padding, and away from the element it points at.
void expectCardWhole(test::PanelHarness& panel, const std::string& where) {
    // A failed ASSERT returns from this helper alone, and the calling test carries on after it.
    QQuickItem* cardItem = panel.item(QStringLiteral("tourCard"));
    ASSERT_NE(cardItem, nullptr) << where;
    const QRectF card = panel.rectOf(cardItem);
    const QRectF window(0, 0, panel.view->width(), panel.view->height());
    // The window is shrunk by 7.5 rather than 8, which leaves half a pixel for rounding. In a
    // window 356 wide the card may span 7.5 to 348.5, so a card from 8 to 348 passes.
    EXPECT_TRUE(window.adjusted(kEdge - 0.5, kEdge - 0.5, 0.5 - kEdge, 0.5 - kEdge).contains(card))
        << where << ": card " << card.x() << "," << card.y() << " " << card.width() << "x"
        << card.height() << " in a window of " << window.width() << "x" << window.height();
    EXPECT_GE(card.width(), kCardWidth) << where;
    // The card's padding of 16, again loosened by half a pixel. For a card from x 8 to 348 the
    // parts have to lie between 23.5 and 332.5.
    const QRectF content = card.adjusted(16, 16, -16, -16).adjusted(-0.5, -0.5, 0.5, 0.5);
    // Vertical centre of the button seen last; empty until the first button is found.
    std::optional<double> row;
    for (const char* name : {"tourTitle", "tourBody", "tourStepCounter", "tourSkipButton",
                             "tourEndButton", "tourBackButton", "tourPrimaryButton"}) {
        // A null here means the current card does not show that part, as with the step counter on
        // the welcome card, so it is skipped rather than reported.
        QQuickItem* part = panel.item(QString::fromLatin1(name));
        if (!part) {
            continue;
        }
        const QRectF r = panel.rectOf(part);
        EXPECT_TRUE(content.contains(r)) << where << ": " << name;
        if (QByteArray(name).endsWith("Button")) {
            // A button that wrapped onto a second row would have a different centre from the one
            // before it. Comparing neighbours is enough, since equality carries along the row.
            if (row) {
                EXPECT_DOUBLE_EQ(r.center().y(), *row) << where << ": " << name << " wraps";
            }
            row = r.center().y();
        }
    }
    // Without this, a card that lost all its buttons would pass, because the loop skips missing
    // parts.
    EXPECT_TRUE(row.has_value()) << where << ": no button";
    const QString target = panel.tourViewModel->currentTarget();
    // Cards without a target, and steps whose target is not visible, find no element here and skip
    // the overlap check.
    if (QQuickItem* targetItem = ProductTourAnchor::find(panel.root(), target)) {
        EXPECT_FALSE(card.intersects(panel.rectOf(targetItem)))
            << where << ": the card covers its target " << target.toStdString();
    }
}

// Fixture with one panel per test: gtest builds a new object for each TEST_F, so tour state and
// stored status do not carry over from one test to the next.
class ProductTourOverlayTest : public ::testing::Test {
  protected:
    /// The running panel with the tour, its welcome card shown by the check at unlock.
    void showWelcome(bool isCloudConfigured) {
        // The check only posts a fetch. The welcome card appears once runTourWork has delivered
        // the answer, and the fade has to end before geometry or clicks mean anything.
        panel.attachTour(isCloudConfigured);
        panel.setUpRunning();
        panel.tourViewModel->checkAndShowIfNeeded();
        panel.runTourWork();
        panel.waitForTourFade();
    }
    QQuickItem* item(const char* name) { return panel.item(QString::fromLatin1(name)); }
    QString text(const char* name) { return panel.textOf(item(name)); }
    bool shown(const char* name) { return item(name) != nullptr; }
    void click(const char* name) {
        QQuickItem* target = item(name);
        // Stops the click on a missing item, but not the test that called it; the expectations
        // after the call still run.
        ASSERT_NE(target, nullptr) << name;
        panel.click(target);
    }

    void expectCardInsidePanel(const std::string& where) { expectCardWhole(panel, where); }
    // Centred means centred in the panel as widened for the card, since the root's current size is
    // used. A centred card points at nothing, so the spotlight ring must be absent too.
    void expectCentred(const std::string& where) {
        const QPointF center = panel.rectOf(item("tourCard")).center();
        EXPECT_NEAR(center.x(), panel.root()->width() / 2, 0.5) << where;
        EXPECT_NEAR(center.y(), panel.root()->height() / 2, 0.5) << where;
        EXPECT_FALSE(shown("tourSpotlightRing")) << where;
    }
    /// The visible buttons of the card, by their texts, in row order.
    QStringList buttons() {
        // The order of the result comes from this list of names, not from positions measured on
        // screen.
        QStringList texts;
        for (const char* name :
             {"tourSkipButton", "tourEndButton", "tourBackButton", "tourPrimaryButton"}) {
            if (shown(name)) {
                texts.append(text(name));
            }
        }
        return texts;
    }

    test::PanelHarness panel;
};

TEST_F(ProductTourOverlayTest, HiddenTourDrawsNothingAndThePanelTakesEveryClick) {
    panel.attachTour(true);
    panel.setUpRunning();
    EXPECT_FALSE(shown("productTourOverlay"));
    // The signal is named by its signature string and looked up at run time, because it belongs to
    // the QML root and not to the C++ item type.
    QSignalSpy settings(panel.root(), SIGNAL(settingsRequested()));
    click("settingsButton");
    EXPECT_EQ(settings.count(), 1);
}

TEST_F(ProductTourOverlayTest, WelcomeStepsAndCompletionWithCloud) {
    showWelcome(true);
    ASSERT_TRUE(shown("productTourOverlay"));
    EXPECT_EQ(text("tourTitle"), "Willkommen bei Orbenu 👋");
    EXPECT_EQ(text("tourBody"),
              "In weniger als einer Minute zeigen wir dir die wichtigsten Funktionen.");
    EXPECT_FALSE(shown("tourStepCounter"));
    // The parentheses are needed: the preprocessor does not treat braces as grouping and would
    // split the macro's arguments at the comma in the list.
    EXPECT_EQ(buttons(), (QStringList{"Überspringen", "Tour starten"}));
    expectCentred("welcome");
    expectCardInsidePanel("welcome");

    // The switcher is too tall for room on either side: the card goes below it, where the
    // panel makes room for it.
    enum class Card { below, above };
    // What one step is expected to show. The target is the element's objectName, such as
    // "timeRow", and not the tag the view model works with, which is "timer" for the same step.
    struct Step {
        const char* title;
        const char* target;  // the tagged panel element; empty for a centred card
        Card card;
    };
    const std::vector<Step> steps{
        {"Dein Timer", "timeRow", Card::below},
        {"Projekt auswählen", "projectQuickSwitch", Card::below},
        {"Tagesübersicht", "todaySection", Card::below},
        {"Einstellungen", "settingsButton", Card::above},
        {"Cloud-Sync", "", Card::below},
    };
    // Leaves the welcome card for step index 0, which the first pass of the loop expects.
    click("tourPrimaryButton");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const std::string where = step.title;
        EXPECT_EQ(text("tourTitle"), QString::fromUtf8(step.title)) << where;
        // Compared with the view model's own entry, so this checks that the card shows the text of
        // the right step, not how the text is worded.
        EXPECT_EQ(text("tourBody"), panel.tourViewModel->contentSteps()[i].body) << where;
        // The index counts from zero and the counter from one: i = 0 has to read "Schritt 1 von
        // 5".
        EXPECT_EQ(text("tourStepCounter"), QStringLiteral("Schritt %1 von 5").arg(i + 1)) << where;
        QStringList expectedButtons{"Tour beenden"};
        // The first step has nothing to go back to, so "Zurück" appears from i = 1 on.
        if (i >= 1) {
            expectedButtons.append("Zurück");
        }
        expectedButtons.append("Weiter");
        EXPECT_EQ(buttons(), expectedButtons) << where;
        expectCardInsidePanel(where);

        if (*step.target == '\0') {
            expectCentred(where);
        } else {
            QQuickItem* ring = item("tourSpotlightRing");
            ASSERT_NE(ring, nullptr) << where;
            const QRectF target = panel.rectOf(item(step.target));
            const QRectF hole = panel.rectOf(ring);
            // The ring is the target grown by 6 on all four sides: a target from x 20 to 60 needs
            // a ring from 14 to 66.
            EXPECT_NEAR(hole.left(), target.left() - kPadding, 0.5) << where;
            EXPECT_NEAR(hole.top(), target.top() - kPadding, 0.5) << where;
            EXPECT_NEAR(hole.right(), target.right() + kPadding, 0.5) << where;
            EXPECT_NEAR(hole.bottom(), target.bottom() + kPadding, 0.5) << where;
            const QRectF card = panel.rectOf(item("tourCard"));
            // Measured against the ring and not the target, so the card has to stay clear of the
            // padding as well.
            if (step.card == Card::below) {
                EXPECT_GT(card.top(), hole.bottom()) << where;
            } else {
                EXPECT_LT(card.bottom(), hole.top()) << where;
            }
        }
        if (i == 1) {
            // "Zurück" returns to the first step, "Weiter" comes back here.
            click("tourBackButton");
            EXPECT_EQ(text("tourTitle"), "Dein Timer");
            click("tourPrimaryButton");
            EXPECT_EQ(text("tourTitle"), "Projekt auswählen");
        }
        // On the last pass this click leads from the cloud step to the completion card.
        click("tourPrimaryButton");
    }

    EXPECT_EQ(text("tourTitle"), "Du bist bereit 🎉");
    EXPECT_EQ(text("tourBody"), "Du kennst jetzt die wichtigsten Funktionen von Orbenu.");
    EXPECT_FALSE(shown("tourStepCounter"));
    EXPECT_EQ(buttons(), (QStringList{"Orbenu verwenden"}));
    expectCentred("completion");
    expectCardInsidePanel("completion");

    click("tourPrimaryButton");
    // Read before the posted work runs: the tour hides without waiting for the save.
    EXPECT_EQ(panel.tourViewModel->phaseName(), "hidden");
    panel.runTourWork();
    panel.waitForTourFade();
    EXPECT_FALSE(shown("productTourOverlay"));
    EXPECT_EQ(panel.tourStatus->markCount, 1);
    // The room made for the card goes with it.
    EXPECT_EQ(panel.root()->width(), kTourPanelWidth);
    // The panel's own height: the dashboard shown whole, the footer, its margin, and no more.
    QQuickItem* body = panel.anyItem("panelBody");
    QQuickItem* footer = panel.anyItem("panelFooter");
    // Equal heights mean the whole content fits and none of it has to be scrolled. The content
    // height is read by name, as the item type has no accessor for it.
    EXPECT_DOUBLE_EQ(body->height(), body->property("contentHeight").toReal());
    EXPECT_DOUBLE_EQ(panel.root()->height(), footer->y() + footer->height() + 16);
}

TEST_F(ProductTourOverlayTest, WithoutCloudTheFourthStepLeadsToTheCompletion) {
    showWelcome(false);
    // One click starts the tour at step 1 and three more reach step 4, which is the last one
    // without the cloud step.
    click("tourPrimaryButton");
    for (int i = 0; i < 3; ++i) {
        click("tourPrimaryButton");
    }
    EXPECT_EQ(text("tourTitle"), "Einstellungen");
    EXPECT_EQ(text("tourStepCounter"), "Schritt 4 von 4");
    click("tourPrimaryButton");
    EXPECT_EQ(text("tourTitle"), "Du bist bereit 🎉");
}

TEST_F(ProductTourOverlayTest, EnglishTranslatesTheButtonsButNotTheTourTexts) {
    // Every English table, as the app installs them: the panel's own "Weiter" means resume.
    const auto english = test::installEnglishTables(QStringLiteral("en"));
    // For "de" the same call returns nothing, so an empty result here would mean the test compares
    // against untranslated texts.
    ASSERT_FALSE(english.empty());
    showWelcome(true);
    EXPECT_EQ(buttons(), (QStringList{"Überspringen", "Start tour"}));
    EXPECT_EQ(text("tourTitle"), "Willkommen bei Orbenu 👋");
    click("tourPrimaryButton");
    click("tourPrimaryButton");
    EXPECT_EQ(text("tourTitle"), "Projekt auswählen");
    EXPECT_EQ(text("tourStepCounter"), "Step 2 of 5");
    // The three buttons of a middle step: "Tour beenden" is expected in German next to the
    // translated "Back" and "Next".
    EXPECT_EQ(buttons(), (QStringList{"Tour beenden", "Back", "Next"}));
    expectCardInsidePanel("English project step");
    // From step 2, three clicks reach step 5 and the fourth reaches the completion card.
    for (int i = 0; i < 4; ++i) {
        click("tourPrimaryButton");
    }
    EXPECT_EQ(buttons(), (QStringList{"Use Orbenu"}));
}

TEST_F(ProductTourOverlayTest, DimmedPanelStillTakesClicksOutsideTheCard) {
    showWelcome(true);
    click("tourPrimaryButton");
    ASSERT_EQ(text("tourTitle"), "Dein Timer");
    // The card sits under the timer; the footer below it is dimmed but not blocked.
    QSignalSpy settings(panel.root(), SIGNAL(settingsRequested()));
    // The spotlight is on the timer in this step, so the click lands on a dimmed control and not
    // in the hole.
    click("settingsButton");
    EXPECT_EQ(settings.count(), 1);
}

TEST_F(ProductTourOverlayTest, SpotlightLeavesItsTargetUndimmedAndDimsTheRest) {
    // Ends on the first content step, as the title confirms.
    panel.setUpTour(true, 1);
    ASSERT_EQ(text("tourTitle"), "Dein Timer");
    // The same places of the panel during the tour and after it: the panel is wider while the
    // card shows, and its content keeps to the middle.
    const auto inHole = [&] { return panel.rectOf(item("timeRow")).center().toPoint(); };
    const auto outside = [&] {
        // Middle of the panel, four pixels above its lower edge, which is far from the timer's
        // spotlight.
        return QPoint(static_cast<int>(panel.root()->width() / 2),
                      static_cast<int>(panel.root()->height()) - 4);
    };
    const QImage during = panel.grab();
    // The points have to be taken while the card still shows; after the click they would belong to
    // the narrower panel and miss their place in the first picture.
    const QPoint holeDuring = inHole();
    const QPoint outsideDuring = outside();

    click("tourEndButton");
    panel.waitForTourFade();
    const QImage after = panel.grab();
    EXPECT_EQ(during.pixel(holeDuring), after.pixel(inHole()));
    // Grey values run from 0 to 255. A spot that is 240 without the tour has to be below 180 with
    // it, so a barely visible dimming fails.
    EXPECT_LT(qGray(during.pixel(outsideDuring)), qGray(after.pixel(outside())) - 60);
}

TEST_F(ProductTourOverlayTest, EndingAStepHidesAtOnceEvenWhenSavingFails) {
    showWelcome(true);
    panel.tourStatus->failSaves = true;
    click("tourPrimaryButton");
    click("tourEndButton");
    EXPECT_EQ(panel.tourViewModel->phaseName(), "hidden");
    panel.runTourWork();
    panel.waitForTourFade();
    EXPECT_FALSE(shown("productTourOverlay"));
    // The fake counts the attempt before it looks at failSaves. One call together with an empty
    // record shows that the save was tried and stored nothing.
    EXPECT_EQ(panel.tourStatus->markCount, 1);
    EXPECT_FALSE(panel.tourStatus->stored.has_value());
}

TEST_F(ProductTourOverlayTest, ProjectStepWithTheFormOpenIsCentredWithoutAHole) {
    panel.attachTour(true);
    panel.setUpFormWithDuplicate();
    // Drives the view model directly, without clicks: welcome card, first step, then the project
    // step. With the form open there is no visible switcher to point at, so the card falls back to
    // the centre.
    panel.tourViewModel->restart();
    panel.tourViewModel->start();
    panel.tourViewModel->next();
    panel.waitForTourFade();
    EXPECT_EQ(text("tourTitle"), "Projekt auswählen");
    expectCentred("project step with the form open");
}

// Every height the panel can have under the tour: the first-run panel before tracking, a day
// just begun without sessions, a full day running and a full day paused.
struct TourScene {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    // A pointer to a set-up method rather than a finished panel: gtest stores the parameter before
    // the test runs, and the test calls the method on each panel it builds.
    void (test::PanelHarness::*setUp)();
};

// Holds no panel of its own, because one test builds four, one for each pairing of language and
// cloud setting.
class TourOverEveryPanel : public ::testing::TestWithParam<TourScene> {};

TEST_P(TourOverEveryPanel, IsFinishedByClicksWithTheWholeCardBesideItsTarget) {
    for (const bool english : {false, true}) {
        for (const bool cloud : {true, false}) {
            const std::string run = std::string(GetParam().name) + (english ? ", en" : ", de") +
                                    (cloud ? ", signed in" : ", local only");
            SCOPED_TRACE(run);
            // Declared before the panel, so the tables are in place when the panel is built and
            // are destroyed after it.
            const auto tables =
                test::installEnglishTables(QString::fromLatin1(english ? "en" : "de"));
            // German is the language of the source texts and has no tables; English must have
            // some, or the run would measure German cards twice.
            ASSERT_EQ(tables.empty(), !english);
            test::PanelHarness panel;
            panel.attachTour(cloud);
            (panel.*GetParam().setUp)();
            panel.tourViewModel->checkAndShowIfNeeded();
            panel.runTourWork();
            panel.waitForTourFade();

            int cards = 0;
            // A full tour has at most 7 cards. The limit of 10 turns a tour that stops advancing
            // into a failed count instead of an endless loop.
            while (panel.tourViewModel->phaseName() != "hidden" && cards < 10) {
                const std::string where = run + ", card " + std::to_string(++cards);
                expectCardWhole(panel, where);
                // The main button leads forward on every card, from the welcome card to the one
                // that closes the tour.
                panel.click(panel.item(QStringLiteral("tourPrimaryButton")));
            }
            // The welcome card, every step and the closing card.
            EXPECT_EQ(cards, (cloud ? 5 : 4) + 2);
            panel.runTourWork();
            EXPECT_EQ(panel.tourStatus->markCount, 1);
        }
    }
}

// Runs the test once per scene, four scenes with four panels each. The lambda puts the scene's
// name in place of a bare index in the test's name.
INSTANTIATE_TEST_SUITE_P(
    Panels, TourOverEveryPanel,
    ::testing::Values(TourScene{"trackingOff", &test::PanelHarness::setUpTrackingOff},
                      TourScene{"justStarted", &test::PanelHarness::setUpJustStarted},
                      TourScene{"running", &test::PanelHarness::setUpRunning},
                      TourScene{"paused", &test::PanelHarness::setUpPaused}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys go to the card while it shows: nothing under the dimming can be reached, so Tab, Tab,
// Space on the first-run panel neither quits nor starts tracking unseen.
TEST_F(ProductTourOverlayTest, TabAndShiftTabGoRoundTheCardsButtonsOnly) {
    panel.attachTour(true);
    panel.setUpTrackingOff();
    panel.tourViewModel->checkAndShowIfNeeded();
    panel.runTourWork();
    panel.waitForTourFade();
    QQuickItem* card = item("tourCard");
    ASSERT_NE(card, nullptr);
    // Asked anew at each use, since the focus moves with every key.
    const auto focused = [&]() -> QQuickItem* { return panel.view->activeFocusItem(); };
    // No focus at all counts as outside the card.
    const auto inCard = [&](QQuickItem* i) { return i && card->isAncestorOf(i); };
    // The card takes the keys as it appears, on its main button.
    ASSERT_TRUE(inCard(focused()));
    EXPECT_EQ(focused()->objectName(), "tourPrimaryButton");

    const QString skip = QStringLiteral("tourSkipButton");
    const QString primary = QStringLiteral("tourPrimaryButton");
    struct Round {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList reached;
    };
    // The rounds depend on each other. Focus starts on the main button, so five Tabs over two
    // buttons end on "Überspringen", and the backward round starts from there. Its five presses
    // end on the main button again.
    for (const Round& round :
         {Round{Qt::Key_Tab, Qt::NoModifier, {skip, primary, skip, primary, skip}},
          Round{Qt::Key_Backtab, Qt::ShiftModifier, {primary, skip, primary, skip, primary}}}) {
        QStringList reached;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(panel.view.get(), round.key, round.modifiers);
            panel.settle();
            ASSERT_TRUE(inCard(focused())) << "key " << round.key << ", press " << i + 1;
            reached.append(focused()->objectName());
        }
        EXPECT_EQ(reached, round.reached);
    }

    QSignalSpy quit(panel.root(), SIGNAL(quitRequested()));
    // From the main button, one Tab wraps to "Überspringen" and the second returns, so Space
    // presses "Tour starten".
    QTest::keyClick(panel.view.get(), Qt::Key_Tab);
    QTest::keyClick(panel.view.get(), Qt::Key_Tab);
    QTest::keyClick(panel.view.get(), Qt::Key_Space);
    panel.settle();
    EXPECT_EQ(quit.count(), 0);
    EXPECT_FALSE(panel.viewModel->isTrackingEnabled());
    // Round the two buttons back to "Tour starten".
    EXPECT_EQ(panel.tourViewModel->phaseName(), "step");

    // A step's buttons, and one that goes away with the focus on it: "Zurück" to the first step.
    QTest::keyClick(panel.view.get(), Qt::Key_Space);
    panel.settle();
    // Space on "Weiter" has led to the second step, the first one with "Zurück". One step
    // backwards from the main button reaches it.
    QTest::keyClick(panel.view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    panel.settle();
    ASSERT_EQ(focused()->objectName(), "tourBackButton");
    QTest::keyClick(panel.view.get(), Qt::Key_Space);
    panel.settle();
    EXPECT_EQ(panel.tourViewModel->stepIndex(), 0);
    // "Zurück" vanished while it had the focus. The focus must move to another button of the card,
    // or the next key would go to the panel underneath or nowhere.
    ASSERT_TRUE(inCard(focused()));
    EXPECT_EQ(focused()->objectName(), "tourPrimaryButton");

    // Once the tour is over the panel's controls take the keys again.
    panel.tourViewModel->finish();
    panel.runTourWork();
    panel.waitForTourFade();
    QTest::keyClick(panel.view.get(), Qt::Key_Tab);
    panel.settle();
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->objectName(), "startButton");
}

TEST(ProductTourAnchorTest, TheLastVisibleTaggedElementWins) {
    QQmlEngine engine;
    // Lets the inline QML import the app's own module from the compiled-in resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Orbenu
        Item {
            Item { objectName: "first"; ProductTour.target: "timer" }
            Item { objectName: "later"; ProductTour.target: "timer" }
            Item { objectName: "hidden"; visible: false; ProductTour.target: "timer" }
            Item { objectName: "other"; ProductTour.target: "today" }
        }
    )",
                      QUrl());
    // The caller owns what create returns. Declared after the engine, the tree is destroyed before
    // it.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(root.get());
    // All the tagged items have a name, so an empty result can only mean that nothing was found.
    const auto name = [&](const char* target) {
        QQuickItem* found = ProductTourAnchor::find(item, QString::fromLatin1(target));
        return found ? found->objectName() : QString();
    };
    // Three items carry this tag: "hidden" comes last but is not visible, so "later" wins over
    // "first".
    EXPECT_EQ(name("timer"), "later");
    EXPECT_EQ(name("today"), "other");
    EXPECT_EQ(name("settings"), "");
}

}  // namespace
}  // namespace quorvel
