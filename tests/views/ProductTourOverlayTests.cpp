#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "PanelHarness.h"
#include "views/ProductTourAnchor.h"

namespace quorvel {
namespace {

constexpr double kPanelWidth = 300;
constexpr double kEdge = 8;
constexpr double kPadding = 6;

class ProductTourOverlayTest : public ::testing::Test {
  protected:
    /// The running panel with the tour, its welcome card shown by the check at unlock.
    void showWelcome(bool isCloudConfigured) {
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
        ASSERT_NE(target, nullptr) << name;
        panel.click(target);
    }

    /// The card lies within the overlay, 8 pt from its sides, and its texts and buttons
    /// within the card's padding, so nothing of it is cut off.
    void expectCardInsidePanel(const std::string& where) {
        const QRectF card = panel.rectOf(item("tourCard"));
        EXPECT_GE(card.left(), kEdge - 0.5) << where;
        EXPECT_LE(card.right(), kPanelWidth - kEdge + 0.5) << where;
        EXPECT_GE(card.top(), 0) << where;
        EXPECT_LE(card.bottom(), panel.root()->height()) << where;
        const QRectF content = card.adjusted(16, 16, -16, -16);
        for (const char* name : {"tourTitle", "tourBody", "tourStepCounter", "tourSkipButton",
                                 "tourEndButton", "tourBackButton", "tourPrimaryButton"}) {
            if (QQuickItem* part = item(name)) {
                const QRectF r = panel.rectOf(part);
                EXPECT_GE(r.left(), content.left() - 0.5) << where << ": " << name;
                EXPECT_LE(r.right(), content.right() + 0.5) << where << ": " << name;
                EXPECT_LE(r.bottom(), content.bottom() + 0.5) << where << ": " << name;
            }
        }
    }
    void expectCentred(const std::string& where) {
        const QPointF center = panel.rectOf(item("tourCard")).center();
        EXPECT_NEAR(center.x(), panel.root()->width() / 2, 0.5) << where;
        EXPECT_NEAR(center.y(), panel.root()->height() / 2, 0.5) << where;
        EXPECT_FALSE(shown("tourSpotlightRing")) << where;
    }
    /// The visible buttons of the card, by their texts, in row order.
    QStringList buttons() {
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
    EXPECT_EQ(buttons(), (QStringList{"Überspringen", "Tour starten"}));
    expectCentred("welcome");
    expectCardInsidePanel("welcome");

    // The switcher is too tall for room on either side: the card goes above it as far as
    // the panel's top allows and covers part of it.
    enum class Card { below, above, overlapping };
    struct Step {
        const char* title;
        const char* target;  // the tagged panel element; empty for a centred card
        Card card;
    };
    const std::vector<Step> steps{
        {"Dein Timer", "timeRow", Card::below},
        {"Projekt auswählen", "projectQuickSwitch", Card::overlapping},
        {"Tagesübersicht", "todaySection", Card::below},
        {"Einstellungen", "settingsButton", Card::above},
        {"Cloud-Sync", "", Card::below},
    };
    click("tourPrimaryButton");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const std::string where = step.title;
        EXPECT_EQ(text("tourTitle"), QString::fromUtf8(step.title)) << where;
        EXPECT_EQ(text("tourBody"), panel.tourViewModel->contentSteps()[i].body) << where;
        EXPECT_EQ(text("tourStepCounter"), QStringLiteral("Schritt %1 von 5").arg(i + 1)) << where;
        QStringList expectedButtons{"Tour beenden"};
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
            EXPECT_NEAR(hole.left(), target.left() - kPadding, 0.5) << where;
            EXPECT_NEAR(hole.top(), target.top() - kPadding, 0.5) << where;
            EXPECT_NEAR(hole.right(), target.right() + kPadding, 0.5) << where;
            EXPECT_NEAR(hole.bottom(), target.bottom() + kPadding, 0.5) << where;
            const QRectF card = panel.rectOf(item("tourCard"));
            if (step.card == Card::below) {
                EXPECT_GT(card.center().y(), target.bottom()) << where;
            } else if (step.card == Card::above) {
                EXPECT_LT(card.center().y(), target.top()) << where;
            }
        }
        if (i == 1) {
            // "Zurück" returns to the first step, "Weiter" comes back here.
            click("tourBackButton");
            EXPECT_EQ(text("tourTitle"), "Dein Timer");
            click("tourPrimaryButton");
            EXPECT_EQ(text("tourTitle"), "Projekt auswählen");
        }
        click("tourPrimaryButton");
    }

    EXPECT_EQ(text("tourTitle"), "Du bist bereit 🎉");
    EXPECT_EQ(text("tourBody"), "Du kennst jetzt die wichtigsten Funktionen von Orbenu.");
    EXPECT_FALSE(shown("tourStepCounter"));
    EXPECT_EQ(buttons(), (QStringList{"Orbenu verwenden"}));
    expectCentred("completion");
    expectCardInsidePanel("completion");

    click("tourPrimaryButton");
    EXPECT_EQ(panel.tourViewModel->phaseName(), "hidden");
    panel.runTourWork();
    panel.waitForTourFade();
    EXPECT_FALSE(shown("productTourOverlay"));
    EXPECT_EQ(panel.tourStatus->markCount, 1);
}

TEST_F(ProductTourOverlayTest, WithoutCloudTheFourthStepLeadsToTheCompletion) {
    showWelcome(false);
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
    std::vector<std::unique_ptr<QTranslator>> tables;
    const QDir folder(QStringLiteral(":/i18n"));
    for (const QString& name : folder.entryList({QStringLiteral("*_en.qm")})) {
        tables.push_back(std::make_unique<QTranslator>());
        ASSERT_TRUE(tables.back()->load(folder.filePath(name)));
        QCoreApplication::installTranslator(tables.back().get());
    }
    showWelcome(true);
    EXPECT_EQ(buttons(), (QStringList{"Überspringen", "Start tour"}));
    EXPECT_EQ(text("tourTitle"), "Willkommen bei Orbenu 👋");
    click("tourPrimaryButton");
    click("tourPrimaryButton");
    EXPECT_EQ(text("tourTitle"), "Projekt auswählen");
    EXPECT_EQ(text("tourStepCounter"), "Step 2 of 5");
    EXPECT_EQ(buttons(), (QStringList{"Tour beenden", "Back", "Next"}));
    expectCardInsidePanel("English project step");
    for (int i = 0; i < 4; ++i) {
        click("tourPrimaryButton");
    }
    EXPECT_EQ(buttons(), (QStringList{"Use Orbenu"}));
    for (const auto& table : tables) {
        QCoreApplication::removeTranslator(table.get());
    }
}

TEST_F(ProductTourOverlayTest, DimmedPanelStillTakesClicksOutsideTheCard) {
    showWelcome(true);
    click("tourPrimaryButton");
    ASSERT_EQ(text("tourTitle"), "Dein Timer");
    // The card sits under the timer; the footer below it is dimmed but not blocked.
    QSignalSpy settings(panel.root(), SIGNAL(settingsRequested()));
    click("settingsButton");
    EXPECT_EQ(settings.count(), 1);
}

TEST_F(ProductTourOverlayTest, SpotlightLeavesItsTargetUndimmedAndDimsTheRest) {
    panel.setUpTour(true, 1);
    ASSERT_EQ(text("tourTitle"), "Dein Timer");
    const QPoint inHole = panel.rectOf(item("timeRow")).center().toPoint();
    const QPoint outside(static_cast<int>(kPanelWidth / 2),
                         static_cast<int>(panel.root()->height()) - 4);
    const QImage during = panel.grab();

    click("tourEndButton");
    panel.waitForTourFade();
    const QImage after = panel.grab();
    EXPECT_EQ(during.pixel(inHole), after.pixel(inHole));
    EXPECT_LT(qGray(during.pixel(outside)), qGray(after.pixel(outside)) - 60);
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
    EXPECT_EQ(panel.tourStatus->markCount, 1);
    EXPECT_FALSE(panel.tourStatus->stored.has_value());
}

TEST_F(ProductTourOverlayTest, ProjectStepWithTheFormOpenIsCentredWithoutAHole) {
    panel.attachTour(true);
    panel.setUpFormWithDuplicate();
    panel.tourViewModel->restart();
    panel.tourViewModel->start();
    panel.tourViewModel->next();
    panel.waitForTourFade();
    EXPECT_EQ(text("tourTitle"), "Projekt auswählen");
    expectCentred("project step with the form open");
}

TEST(ProductTourAnchorTest, TheLastVisibleTaggedElementWins) {
    QQmlEngine engine;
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
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto* item = qobject_cast<QQuickItem*>(root.get());
    const auto name = [&](const char* target) {
        QQuickItem* found = ProductTourAnchor::find(item, QString::fromLatin1(target));
        return found ? found->objectName() : QString();
    };
    EXPECT_EQ(name("timer"), "later");
    EXPECT_EQ(name("today"), "other");
    EXPECT_EQ(name("settings"), "");
}

}  // namespace
}  // namespace quorvel
