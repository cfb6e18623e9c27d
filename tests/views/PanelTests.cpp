/*
 * Tests the panel as a user meets it: what is shown, where it lies, and what a click or key asks
 * of the services. Each test picks a scene from the harness, acts on it, and then checks visible
 * items, their geometry and the calls recorded by the fake tracking service. Errors are injected
 * through that fake, and time moves by changing the harness clock and firing the view model's
 * timer by hand. Expected texts are German except where a test installs the English table.
 * Expected times follow from the harness clock, 10:00:09, and the sample day.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cmath>
#include <stdexcept>

#include "PanelHarness.h"
#include "core/messages/AppError.h"
#include "core/storage/StorageError.h"

namespace quorvel {
namespace {

constexpr double kPanelWidth = 300;
constexpr double kContentLeft = 16;
// The panel width less the same padding as on the left: 300 - 16 = 284, which leaves 268 for
// content.
constexpr double kContentRight = 284;

class PanelTest : public ::testing::Test {
  protected:
    // Finds visible items only, so a null result means hidden or absent; use panel.anyItem() where
    // visibility does not matter.
    QQuickItem* item(const char* name, int index = 0) {
        return panel.item(QString::fromLatin1(name), index);
    }
    // A missing item reads as empty text; shown() tells the two apart.
    QString text(const char* name, int index = 0) { return panel.textOf(item(name, index)); }
    bool shown(const char* name) { return item(name) != nullptr; }

    /// The item lies inside the panel's padding.
    void expectInsideContent(QQuickItem* i) {
        // ASSERT leaves just this helper, not the calling test, but it still marks the test as
        // failed and avoids reading a null item.
        ASSERT_NE(i, nullptr);
        const QRectF r = panel.rectOf(i);
        EXPECT_GE(r.left(), kContentLeft - 0.5) << i->objectName().toStdString();
        EXPECT_LE(r.right(), kContentRight + 0.5) << i->objectName().toStdString();
    }

    // GoogleTest makes a new fixture for each test, so every test gets fresh fakes and its own
    // window.
    test::PanelHarness panel;
};

TEST_F(PanelTest, TrackingOffOffersOnlyStartAndQuit) {
    panel.setUpTrackingOff();
    EXPECT_EQ(panel.root()->width(), kPanelWidth);
    EXPECT_DOUBLE_EQ(panel.root()->height(), panel.root()->implicitHeight());
    // Window heights are whole pixels, so a fractional panel height is rounded up; rounding down
    // would cut the last row.
    EXPECT_EQ(panel.view->height(), static_cast<int>(std::ceil(panel.root()->height())));

    EXPECT_TRUE(shown("enableTrackingPanel"));
    EXPECT_FALSE(shown("activeEntryCard"));
    EXPECT_FALSE(shown("settingsButton"));
    EXPECT_FALSE(shown("trackingOffError"));
    const QRectF start = panel.rectOf(item("startButton"));
    EXPECT_DOUBLE_EQ(start.left(), kContentLeft);
    EXPECT_DOUBLE_EQ(start.width(), kContentRight - kContentLeft);
    EXPECT_TRUE(shown("trackingOffQuitButton"));

    // The spy must exist before the click, since it counts only signals sent after it connects.
    QSignalSpy quit(panel.root(), SIGNAL(quitRequested()));
    panel.click(item("trackingOffQuitButton"));
    EXPECT_EQ(quit.count(), 1);

    // Start comes last because it swaps this panel for the running one. Comparing the whole call
    // list also shows that the quit click reached no tracking call.
    panel.click(item("startButton"));
    EXPECT_EQ(panel.tracking->calls, std::vector<std::string>{"enableTracking"});
    EXPECT_FALSE(shown("enableTrackingPanel"));
    EXPECT_TRUE(shown("activeEntryCard"));
    EXPECT_TRUE(shown("settingsButton"));
}

TEST_F(PanelTest, FailedStartShowsItsMessageBetweenTheDividers) {
    panel.setUpTrackingOff();
    // Taken before the failure, as the reference for the growth check below.
    const double heightBefore = panel.root()->height();
    // Set before the click, so the fake's start action meets it. An AppError has a message of its
    // own, unlike the runtime_error used in a later test.
    panel.tracking->failure = std::make_exception_ptr(AppError(AppError::Case::serverError));
    panel.click(item("startButton"));

    ASSERT_TRUE(shown("trackingOffError"));
    EXPECT_EQ(text("trackingOffError"),
              "Der Server ist momentan nicht erreichbar. Bitte später erneut versuchen.");
    const QRectF error = panel.rectOf(item("trackingOffError"));
    EXPECT_GT(error.top(), panel.rectOf(item("startButton")).bottom());
    EXPECT_LT(error.bottom(), panel.rectOf(item("trackingOffQuitButton")).top());
    expectInsideContent(item("trackingOffError"));
    // The panel grows to hold the message instead of cutting it.
    EXPECT_GT(panel.root()->height(), heightBefore);
    EXPECT_TRUE(shown("enableTrackingPanel"));
}

TEST_F(PanelTest, RunningShowsCardSwitcherAndTodaysSessions) {
    panel.setUpRunning();

    EXPECT_EQ(text("cardProjectName"), "Website-Relaunch");
    // From 08:55:00 to 10:00:09 is 1 h 5 min 9 s, split over the big digits and the small seconds.
    EXPECT_EQ(text("cardTime"), "01:05");
    EXPECT_EQ(text("cardSeconds"), ":09");
    EXPECT_EQ(text("pauseButton"), "Pause");
    // The 10-minute pause is not counted: 30 + 25 + 30 + 30 + 65 = 180 minutes.
    EXPECT_EQ(text("cardTotalToday"), "3h 0m");
    // Big digits and small seconds share one baseline.
    auto* time = item("cardTime");
    auto* seconds = item("cardSeconds");
    // An item's top plus its baselineOffset is its baseline in panel coordinates; comparing tops
    // would fail because the fonts differ in size.
    EXPECT_NEAR(panel.rectOf(time).top() + time->baselineOffset(),
                panel.rectOf(seconds).top() + seconds->baselineOffset(), 0.5);
    EXPECT_LT(panel.rectOf(time).right(), panel.rectOf(item("pauseButton")).left());
    // Three of eight hours.
    EXPECT_NEAR(item("goalBar")->width(), item("goalTrack")->width() * 0.375, 0.5);
    expectInsideContent(item("activeEntryCard"));

    // Work time pinned first, then the four recent projects; the active one is checked.
    const double workTimeTop = panel.rectOf(item("workTimeRow")).top();
    EXPECT_LT(workTimeTop, panel.rectOf(item("searchField")).top());
    ASSERT_EQ(panel.count("projectRow"), 4);
    // Index 0 is the work time row, which uses the same object names, so the recent projects start
    // at 1.
    EXPECT_EQ(text("projectName", 1), "Website-Relaunch");
    EXPECT_EQ(panel.item("checkmark", 1)->opacity(), 1.0);
    // Unchecked marks are transparent, not hidden. They therefore still count in the lookup and
    // keep their column's width, which the long-name check below relies on.
    EXPECT_EQ(panel.item("checkmark", 0)->opacity(), 0.0);
    EXPECT_FALSE(shown("noMatches"));
    // A long name stays on one line, cut with an ellipsis, and its check column keeps its width.
    auto* longName = item("projectName", 3);
    EXPECT_TRUE(longName->property("truncated").toBool());
    expectInsideContent(longName);
    EXPECT_DOUBLE_EQ(panel.rectOf(panel.item("checkmark", 3)).left(),
                     panel.rectOf(panel.item("checkmark", 0)).left());

    // Four newest of five sessions, the running one first, durations at the right edge.
    ASSERT_TRUE(shown("todayEntries"));
    EXPECT_TRUE(shown("sessionsDivider"));
    ASSERT_EQ(panel.count("sessionRow"), 4);
    // The running session has no end yet, so its range ends at the display clock.
    EXPECT_EQ(text("rangeText", 0), "08:55 – 10:00");
    EXPECT_EQ(text("durationText", 0), "1h 5m");
    EXPECT_EQ(text("rangeText", 3), "07:20 – 07:45");
    for (int i = 0; i < 4; ++i) {
        const QRectF duration = panel.rectOf(item("durationText", i));
        EXPECT_NEAR(duration.right(), kContentRight, 0.5);
        // The project names of the sessions come after those of the work time row and the four
        // project rows, hence 5 + i.
        EXPECT_LT(panel.rectOf(item("rangeText", i)).right(),
                  panel.rectOf(panel.item("projectName", 5 + i)).left());
    }
    EXPECT_FALSE(shown("actionError"));
    expectInsideContent(item("footer"));
}

// One minute more makes 10:01:09, so the running entry shows 1 h 6 min.
TEST_F(PanelTest, ClockMovesTheRunningEntryAndItsSession) {
    panel.setUpRunning();
    panel.now = addSeconds(panel.now, 60);
    // Fires the timer's signal directly, so the test need not wait for a real tick. Changing now
    // alone notifies nobody.
    QMetaObject::invokeMethod(panel.viewModel->findChild<QTimer*>(), "timeout");
    panel.settle();
    EXPECT_EQ(text("cardTime"), "01:06");
    EXPECT_EQ(text("rangeText", 0), "08:55 – 10:01");
    EXPECT_EQ(text("durationText", 0), "1h 6m");
}

TEST_F(PanelTest, FooterAsksTheShellForSettingsAndQuit) {
    panel.setUpRunning();
    // Both spies watch the root item, whose signals are how the panel passes these requests on.
    QSignalSpy settings(panel.root(), SIGNAL(settingsRequested()));
    QSignalSpy quit(panel.root(), SIGNAL(quitRequested()));
    panel.click(item("settingsButton"));
    EXPECT_EQ(settings.count(), 1);
    panel.click(item("quitButton"));
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(PanelTest, PausedShowsTheProjectResumeReturnsTo) {
    panel.setUpPaused();
    EXPECT_EQ(text("cardProjectName"), "Website-Relaunch");
    EXPECT_EQ(text("pauseButton"), "Weiter");
    // The big time is the pause so far.
    EXPECT_EQ(text("cardTime"), "00:10");
    EXPECT_EQ(text("cardSeconds"), ":09");
    // The mark stays on the project that was running, although the active id is now the pause.
    EXPECT_EQ(panel.item("checkmark", 1)->opacity(), 1.0);
    for (int i = 0; i < panel.count("projectRow"); ++i) {
        EXPECT_NE(text("projectName", i), "Pause");
    }

    panel.click(item("pauseButton"));
    EXPECT_EQ(panel.tracking->calls, std::vector<std::string>{"resumeFromPause"});
    EXPECT_EQ(text("pauseButton"), "Pause");
}

TEST_F(PanelTest, TypedSearchListsHitsAndAClickAnywhereOnARowSelects) {
    panel.setUpRunning();
    // The click gives the field focus, so the keys typed next arrive there.
    panel.click(item("searchField"));
    panel.type(QStringLiteral("ung"));
    EXPECT_EQ(panel.viewModel->searchText(), "ung");

    ASSERT_EQ(panel.count("projectRow"), 2);
    // The hits start at index 1 here too, because the work time row stays in place during a
    // search.
    EXPECT_EQ(text("projectName", 1), "Interne Weiterbildung und Dokumentation der Projektabläufe");
    EXPECT_EQ(text("projectName", 2), "Buchhaltung");
    EXPECT_TRUE(shown("workTimeRow"));
    EXPECT_TRUE(shown("newProjectButton"));
    EXPECT_FALSE(shown("noMatches"));

    // The empty space at the right end of the row belongs to it.
    auto* row = item("projectRow", 1);
    // Three pixels from the right edge and at half height, away from the name, so the click
    // succeeds only if the whole row takes it.
    panel.click(row, QPointF(row->width() - 3, row->height() / 2));
    ASSERT_EQ(panel.tracking->calls.size(), 1u);
    // rfind with position 0 is a prefix test: it gives 0 only if the call starts with this text.
    // The id after it is not compared.
    EXPECT_EQ(panel.tracking->calls[0].rfind("switchProject ", 0), 0u);
    EXPECT_EQ(text("projectName", 0), "Arbeitszeit");
    // Selecting a project ends the search, which brings the four recent rows back.
    EXPECT_EQ(text("searchField"), "");
    EXPECT_EQ(panel.count("projectRow"), 4);
}

TEST_F(PanelTest, SearchWithoutHitsSaysSoAndBlankSearchShowsRecents) {
    panel.setUpSearchWithoutHits();
    EXPECT_TRUE(shown("noMatches"));
    EXPECT_EQ(text("noMatches"), "Keine Treffer");
    EXPECT_EQ(panel.count("projectRow"), 0);
    EXPECT_TRUE(shown("workTimeRow"));
    EXPECT_TRUE(shown("newProjectButton"));
    EXPECT_LT(panel.rectOf(item("noMatches")).bottom(),
              panel.rectOf(item("newProjectButton")).top());

    // Spaces and a tab count as no search at all, not as a search without hits.
    panel.viewModel->setSearchText(QStringLiteral("  \t"));
    panel.settle();
    EXPECT_FALSE(shown("noMatches"));
    EXPECT_EQ(panel.count("projectRow"), 4);
}

TEST_F(PanelTest, NoRecentProjectsLeavesTheFieldFollowedByTheNewProjectLink) {
    // Switches tracking on through the fake, without sample projects, and then clears the recorded
    // call so that the list starts empty.
    panel.tracking->enableTracking();
    panel.tracking->calls.clear();
    panel.show();
    EXPECT_EQ(panel.count("projectRow"), 0);
    EXPECT_FALSE(shown("noMatches"));
    // The link follows the field with a gap of 4 pixels, so the empty list takes up no space.
    EXPECT_NEAR(panel.rectOf(item("newProjectButton")).top(),
                panel.rectOf(item("searchField")).bottom() + 4, 0.5);
    // No session of a minute or more: neither list nor divider.
    EXPECT_FALSE(shown("todayEntries"));
    EXPECT_FALSE(shown("sessionsDivider"));
}

TEST_F(PanelTest, NewProjectFormWarnsAboutADuplicateAndCreates) {
    panel.setUpRunning();
    panel.click(item("newProjectButton"));
    ASSERT_TRUE(shown("newProjectForm"));
    EXPECT_FALSE(shown("projectQuickSwitch"));
    // Four selectable projects: the fifth palette colour is proposed and ringed.
    EXPECT_EQ(panel.viewModel->newProjectColorHex(), "C4577A");
    // The button is visible but disabled while the name is empty; the lookup filters by
    // visibility, not by whether an item is enabled.
    EXPECT_TRUE(shown("createButton") && !item("createButton")->isEnabled());

    panel.click(item("nameField"));
    panel.type(QStringLiteral("Buchhaltung"));
    EXPECT_TRUE(shown("duplicateWarning"));
    EXPECT_EQ(text("duplicateWarning"), "Es gibt bereits ein Projekt mit diesem Namen.");
    expectInsideContent(item("duplicateWarning"));
    // The duplicate name warns but does not block creation.
    EXPECT_TRUE(item("createButton")->isEnabled());

    // The click must replace the proposed C4577A, so the colour check cannot pass on the default.
    panel.click(panel.anyItem("swatch_4C8FBF"));
    EXPECT_EQ(panel.viewModel->newProjectColorHex(), "4C8FBF");
    // Counts visible rings: exactly one swatch is marked, and its parent tells which.
    EXPECT_EQ(panel.count("ring"), 1);
    EXPECT_EQ(panel.item("ring")->parentItem()->objectName(), "swatch_4C8FBF");
    expectInsideContent(item("swatches"));

    // Return in the notes field confirms like "Erstellen".
    panel.click(item("notesField"));
    panel.type(QStringLiteral("Q2"));
    QTest::keyClick(panel.view.get(), Qt::Key_Return);
    panel.settle();
    // The parts are name, colour, customer and notes; the customer field was left empty, hence the
    // two bars side by side.
    EXPECT_EQ(panel.tracking->calls,
              std::vector<std::string>{"createProject Buchhaltung|4C8FBF||Q2"});
    EXPECT_FALSE(shown("newProjectForm"));
    EXPECT_TRUE(shown("projectQuickSwitch"));
}

TEST_F(PanelTest, BlankNameDisablesCreateAndCancelReturnsToTheSwitcher) {
    panel.setUpFormWithDuplicate();
    EXPECT_TRUE(shown("duplicateWarning"));
    // A name made of spaces counts as blank: it disables the button and also ends the duplicate
    // warning.
    panel.viewModel->setNewProjectName(QStringLiteral("   "));
    panel.settle();
    EXPECT_FALSE(item("createButton")->isEnabled());
    EXPECT_FALSE(shown("duplicateWarning"));
    panel.viewModel->setNewProjectName(QStringLiteral("x"));
    panel.settle();
    EXPECT_TRUE(item("createButton")->isEnabled());

    panel.click(item("cancelButton"));
    EXPECT_FALSE(shown("newProjectForm"));
    EXPECT_TRUE(shown("projectQuickSwitch"));
    // Neither editing nor cancelling the form may reach the tracking service.
    EXPECT_TRUE(panel.tracking->calls.empty());
}

TEST_F(PanelTest, FailedActionShowsItsMessageAboveTheFooter) {
    panel.setUpRunning();
    // An exception that is no AppError gets the general text for unknown errors.
    panel.tracking->failure = std::make_exception_ptr(std::runtime_error("x"));
    panel.click(item("pauseButton"));
    ASSERT_TRUE(shown("actionError"));
    EXPECT_EQ(text("actionError"), "Unbekannter Fehler. Bitte erneut versuchen.");
    // Checks the order from top to bottom: sessions, message, footer.
    EXPECT_GT(panel.rectOf(item("actionError")).top(), panel.rectOf(item("todayEntries")).bottom());
    EXPECT_LT(panel.rectOf(item("actionError")).bottom(), panel.rectOf(item("footer")).top());
    expectInsideContent(item("actionError"));
}

// Ticks that cannot write the store show in the status line, with tracking on and off.
TEST_F(PanelTest, FailingTicksShowTheStorageErrorInTheStatusLine) {
    panel.setUpRunning();
    // Sent through the fake's tick channel, not its failure field, since no user action is
    // involved here.
    panel.tracking->tickFailure.send(std::make_exception_ptr(StorageError::encodingFailed()));
    panel.settle();
    ASSERT_TRUE(shown("actionError"));
    EXPECT_EQ(text("actionError"), "Unbekannter Fehler. Bitte erneut versuchen.");

    auto snapshot = panel.tracking->currentSnapshot();
    // Turning tracking off swaps the layout. The error is not sent again, so it must survive the
    // change and appear in the other panel's message item.
    snapshot.state.isEnabled = false;
    panel.tracking->publish(snapshot);
    panel.settle();
    ASSERT_TRUE(shown("trackingOffError"));
    EXPECT_EQ(text("trackingOffError"), "Unbekannter Fehler. Bitte erneut versuchen.");

    // A null pointer on the same channel reports that ticks work again and takes the message away.
    panel.tracking->tickFailure.send(nullptr);
    panel.settle();
    EXPECT_FALSE(shown("trackingOffError"));
}

TEST_F(PanelTest, FullDayFillsTheGoalBar) {
    panel.setUpRunning();
    // Eight more hours bring the total to 11 h, past the 8 h goal, so the bar must stop at the
    // track's width.
    panel.now = addSeconds(panel.now, 8 * 3600);
    QMetaObject::invokeMethod(panel.viewModel->findChild<QTimer*>(), "timeout");
    panel.settle();
    EXPECT_DOUBLE_EQ(item("goalBar")->width(), item("goalTrack")->width());
}

TEST_F(PanelTest, EnglishTableReplacesTheGermanTexts) {
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/views_en.qm")));
    // Installed before the scene is built, so the QML reads the English texts as it loads.
    QCoreApplication::installTranslator(&english);
    panel.setUpPaused();
    EXPECT_EQ(text("pauseButton"), "Resume");
    EXPECT_EQ(panel.textOf(panel.anyItem("newProjectButton")), "+ New project");
    EXPECT_EQ(panel.anyItem("searchField")->property("placeholderText").toString(),
              "Search projects…");

    // The translator belongs to the whole application, so it is removed here to keep later tests
    // German. Texts already shown change only when retranslate() evaluates their bindings again.
    QCoreApplication::removeTranslator(&english);
    panel.view->engine()->retranslate();
    panel.settle();
    EXPECT_EQ(text("pauseButton"), "Weiter");
}

}  // namespace
}  // namespace quorvel
