/*
 * Checks the settings window from the outside: tests publish states to the fakes or click items
 * found by object name, then read texts, colours, positions and the calls the fakes recorded. Each
 * test gets its own SettingsHarness through the fixture. Published changes and worker results
 * reach the view in steps, so a test calls settle() or runWorker() before it looks. Expected texts
 * are German unless the test switches the language, and the parameterised suites run one check
 * over several sign-in or sync states.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <vector>

#include "ProductTourFakes.h"
#include "SettingsHarness.h"
#include "core/messages/AppError.h"
#include "core/messages/UserMessage.h"
#include "support/ManualExecutor.h"
#include "support/ScrollBars.h"
#include "viewmodels/ProductTourViewModel.h"

namespace quorvel {
namespace {

// Compared exactly with the failed sync line and the deletion error, so a new shade in the QML has
// to be entered here too.
const QColor kLightRed(QStringLiteral("#FF3B30"));

class SettingsViewTest : public ::testing::Test {
  protected:
    // Finds visible items alone, so a null result means hidden as well as absent; shown() rests on
    // this. text() gives an empty string for such an item, which fails against an expected text
    // instead of crashing.
    QQuickItem* item(const char* name, int index = 0) {
        return window.item(QString::fromLatin1(name), index);
    }
    QString text(const char* name) { return window.textOf(item(name)); }
    bool shown(const char* name) { return item(name) != nullptr; }
    /// The titles of the visible cards, top to bottom.
    QStringList cardTitles() {
        QStringList titles;
        // Ends at the first index without a visible title: with two cards, indexes 0 and 1 give
        // titles and 2 gives null. The order is that of the item tree, so it matches the screen as
        // long as the cards are laid out in tree order.
        for (int i = 0; QQuickItem* title = item("cardTitle", i); ++i) {
            titles.append(window.textOf(title));
        }
        return titles;
    }
    /// The item lies inside the window's 16-pt margins, so nothing is cut off.
    void expectInsideWindow(QQuickItem* i) {
        // This ASSERT leaves the helper, not the calling test, which carries on after the failure.
        ASSERT_NE(i, nullptr);
        const QRectF r = window.rectOf(i);
        // Half a pixel is allowed for rounding: in a window 400 wide, the left edge may be at 15.5
        // and the right edge at 384.5. Vertical positions are not checked.
        EXPECT_GE(r.left(), 16 - 0.5) << i->objectName().toStdString();
        EXPECT_LE(r.right(), window.root()->width() - 16 + 0.5) << i->objectName().toStdString();
    }

    test::SettingsHarness window;
};

TEST_F(SettingsViewTest, WithoutCloudSetUpShowsTheNoteWhateverTheSignIn) {
    // Signed in on purpose: with the cloud configured this status brings four cards, as
    // AccountCards shows, so the two found below are due to show(false).
    window.auth->publish(AuthStatus::signedIn(Uuid::random(), "ada@example.org"));
    window.show(false);

    EXPECT_EQ(window.root()->width(), 400);
    EXPECT_GE(window.root()->height(), 360);
    EXPECT_EQ(cardTitles(), (QStringList{"Allgemein", "Konto"}));
    EXPECT_EQ(text("cloudNotConfiguredNote"),
              "Cloud-Funktionen sind in diesem Build noch nicht eingerichtet.");
    EXPECT_FALSE(shown("signOutButton"));
    EXPECT_FALSE(shown("syncNowButton"));
    EXPECT_FALSE(shown("deleteAccountButton"));
    EXPECT_FALSE(shown("loadErrorBanner"));
    EXPECT_FALSE(shown("signOutWarningBanner"));
    // The app passes its tour; without one there is nothing to restart.
    EXPECT_FALSE(shown("productTourRow"));
}

// One sign-in status with the card titles it must lead to. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits; PrintTo shows it in failures in
// place of the raw bytes.
struct AccountCase {
    const char* name;
    AuthStatus status;
    QStringList titles;
    friend void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.name; }
};

class AccountCards : public SettingsViewTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountCards, FollowTheSignIn) {
    // Published before show(), so this checks the state the window opens with, not a later change.
    window.auth->publish(GetParam().status);
    window.show();
    EXPECT_EQ(cardTitles(), GetParam().titles);
    EXPECT_FALSE(shown("cloudNotConfiguredNote"));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, AccountCards,
    ::testing::Values(AccountCase{"signedIn",
                                  AuthStatus::signedIn(Uuid::random(), "ada@example.org"),
                                  {"Allgemein", "Konto", "Cloud-Sync", "Gefahrenbereich"}},
                      AccountCase{"loading", AuthStatus::loading(), {"Allgemein"}},
                      AccountCase{"signedOut", AuthStatus::signedOut(), {"Allgemein"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewTest, SignedInShowsTheAddressAndSignsOutOnce) {
    window.setUpSignedIn();
    EXPECT_EQ(text("signedInAs"), "Angemeldet als ada@example.org");

    window.click(item("signOutButton"));
    // The work is still queued here: the click alone must disable the button, before the worker
    // has done anything.
    EXPECT_FALSE(item("signOutButton")->isEnabled());
    // This second click lands on the disabled button. Were it accepted, two tasks would be waiting
    // instead of one.
    window.click(item("signOutButton"));
    EXPECT_EQ(window.worker->pendingCount(), 1u);

    // Signed out, the account cards go; the app's gate then takes over the window.
    window.runWorker();
    EXPECT_EQ(cardTitles(), QStringList{"Allgemein"});
}

// One sync status with the line, spinner and colour it must produce. spinning also tells whether
// the button is blocked, and so how many syncs the two clicks may start.
struct SyncLineCase {
    const char* name;
    SyncStatus status;
    const char* line;
    bool spinning;
    bool red;
    friend void PrintTo(const SyncLineCase& c, std::ostream* os) { *os << c.name; }
};

class SyncLine : public SettingsViewTest, public ::testing::WithParamInterface<SyncLineCase> {};

TEST_P(SyncLine, ShowsTheStatusAndBlocksTheButtonOnlyWhileSyncing) {
    window.setUpSignedIn(GetParam().status);

    EXPECT_EQ(text("syncStatusText"), QString::fromUtf8(GetParam().line));
    EXPECT_EQ(shown("syncSpinner"), GetParam().spinning);
    const QColor color = item("syncStatusText")->property("color").value<QColor>();
    // Compares two truth values, so the other statuses fail if they are red, just as the failed
    // one does if it is not.
    EXPECT_EQ(color == kLightRed, GetParam().red) << color.name().toStdString();

    QQuickItem* button = item("syncNowButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->isEnabled(), !GetParam().spinning);
    // Both clicks come before the worker runs. Outside a sync the button stays enabled and each
    // click queues a run, giving two "syncSerialized" calls; during a sync neither click may reach
    // the engine, so the list stays empty.
    window.click(button);
    window.click(button);
    window.runWorker();
    const auto runs = GetParam().spinning
                          ? std::vector<std::string>{}
                          : std::vector<std::string>{"syncSerialized", "syncSerialized"};
    EXPECT_EQ(window.engine->calls, runs);
}

// Of the four statuses, syncing alone spins and failed alone is red. Each succeeded or failed text
// carries the prefix the view adds to the date or message.
INSTANTIATE_TEST_SUITE_P(
    Statuses, SyncLine,
    ::testing::Values(
        SyncLineCase{"idle", SyncStatus::idle(), "Cloud-Sync: noch nicht synchronisiert", false,
                     false},
        SyncLineCase{"syncing", SyncStatus::syncing(), "Synchronisiere…", true, false},
        // 13:05 UTC is 14:05 in Berlin, the zone the harness pins.
        SyncLineCase{"succeeded", SyncStatus::succeeded(dateFromUnixSeconds(1710248730)),
                     "Cloud-Sync: zuletzt erfolgreich am 12. März 2024, 14:05", false, false},
        SyncLineCase{"failed",
                     SyncStatus::failed("Der Server ist momentan nicht erreichbar. Bitte später "
                                        "erneut versuchen."),
                     "Cloud-Sync fehlgeschlagen: Der Server ist momentan nicht erreichbar. Bitte "
                     "später erneut versuchen.",
                     false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewTest, TheLineFollowsARunAsItGoes) {
    window.setUpSignedIn();
    window.engine->publish(SyncStatus::syncing());
    // The status was published after the window opened, and its delivery is queued; without
    // settle() the checks would see the idle state.
    window.settle();
    EXPECT_TRUE(shown("syncSpinner"));
    EXPECT_FALSE(item("syncNowButton")->isEnabled());

    window.engine->publish(SyncStatus::failed("offline"));
    window.settle();
    EXPECT_FALSE(shown("syncSpinner"));
    EXPECT_EQ(text("syncStatusText"), "Cloud-Sync fehlgeschlagen: offline");
    EXPECT_TRUE(item("syncNowButton")->isEnabled());
}

TEST_F(SettingsViewTest, ASyncNowThatCannotReachTheBackendSaysSoUntilARunGoes) {
    window.setUpSignedIn(SyncStatus::succeeded(dateFromUnixSeconds(1710252300)));
    // Going offline shows nothing by itself. The note needs a click and the worker's run, which is
    // why its absence is checked first.
    window.reachability->setOnline(false);
    EXPECT_FALSE(shown("syncNoticeText"));
    window.click(item("syncNowButton"));
    window.runWorker();
    ASSERT_TRUE(shown("syncNoticeText"));
    EXPECT_EQ(text("syncNoticeText"),
              "Keine Verbindung zum Sync-Server. Die Synchronisation startet, sobald er "
              "erreichbar ist.");
    EXPECT_TRUE(shown("syncStatusText")) << "the last success stays in view";
    window.useLanguage(QStringLiteral("en"));
    // Asks again after the language switch, so the note compared below comes from an attempt made
    // in English.
    window.click(item("syncNowButton"));
    window.runWorker();
    EXPECT_EQ(text("syncNoticeText"),
              "No connection to the sync server. Syncing starts as soon as it can be reached.");

    // The backend is back: the run's own status takes the note's place.
    window.reachability->setOnline(true);
    // Being online again is followed by a published run before the check; the test does not claim
    // that the note goes on reachability alone.
    window.engine->publish(SyncStatus::syncing());
    window.settle();
    EXPECT_FALSE(shown("syncNoticeText"));
}

TEST_F(SettingsViewTest, BothBannersShowTheirTextsLoadErrorFirst) {
    window.setUpBothBanners();

    QQuickItem* load = item("loadErrorBanner");
    QQuickItem* warning = item("signOutWarningBanner");
    ASSERT_NE(load, nullptr);
    ASSERT_NE(warning, nullptr);
    // Strictly less means the two banners may neither touch nor overlap; the next line asks the
    // same of the warning and the first card.
    EXPECT_LT(window.rectOf(load).bottom(), window.rectOf(warning).top());
    EXPECT_LT(window.rectOf(warning).bottom(), window.rectOf(item("generalCard")).top());
    // Both banners name their text item "bannerText", so index 0 is the load error and index 1 the
    // warning, as long as they keep this order in the tree.
    EXPECT_EQ(text("bannerText"), window.viewModel->loadError());
    EXPECT_EQ(window.textOf(item("bannerText", 1)), window.viewModel->signOutSyncWarning());
    // Needed beside the comparison above: a missing item also reads as an empty string, and two
    // empty texts would match.
    EXPECT_FALSE(window.viewModel->signOutSyncWarning().isEmpty());
    // The long warning wraps inside the window instead of running out of it.
    expectInsideWindow(item("bannerText", 1));
    // The load error serves as the measure: a warning that takes more lines must be the taller
    // item.
    EXPECT_GT(item("bannerText", 1)->height(), item("bannerText")->height());
}

TEST_F(SettingsViewTest, DeletionAlertCancelsOrDeletesAndShowsAFailure) {
    window.setUpSignedIn();
    EXPECT_FALSE(shown("deleteDialogTitle"));
    EXPECT_FALSE(shown("deleteAccountError"));

    window.click(item("deleteAccountButton"));
    ASSERT_TRUE(shown("deleteDialogTitle"));
    EXPECT_TRUE(window.viewModel->showDeleteAccountConfirm());
    EXPECT_EQ(text("deleteDialogTitle"), "Konto endgültig löschen?");
    EXPECT_EQ(text("deleteDialogMessage"),
              "Alle Cloud-Daten werden entfernt. Lokal auf diesem Gerät gespeicherte Zeiten "
              "bleiben erhalten.");

    window.click(item("cancelDeleteButton"));
    EXPECT_FALSE(shown("deleteDialogTitle"));
    EXPECT_FALSE(window.viewModel->showDeleteAccountConfirm());
    // Cancelling must leave nothing queued, otherwise a later runWorker() would delete the account
    // after all.
    EXPECT_EQ(window.worker->pendingCount(), 0u);

    // Set before the confirmation, so that the queued deletion finds the failure when the worker
    // runs it.
    window.account->failure = std::make_exception_ptr(AppError(AppError::Case::network));
    window.click(item("deleteAccountButton"));
    window.click(item("confirmDeleteButton"));
    EXPECT_FALSE(shown("deleteDialogTitle"));
    EXPECT_FALSE(window.viewModel->showDeleteAccountConfirm());
    // Confirmed but not yet run: the dialog is gone while the button stays blocked until the
    // worker finishes, so no second deletion can be started.
    EXPECT_FALSE(item("deleteAccountButton")->isEnabled());

    window.runWorker();
    ASSERT_TRUE(shown("deleteAccountError"));
    EXPECT_EQ(text("deleteAccountError"),
              QString::fromStdString(userMessage(AppError(AppError::Case::network))));
    EXPECT_EQ(item("deleteAccountError")->property("color").value<QColor>(), kLightRed);
    // The error must sit above the button, with a gap between them.
    EXPECT_LT(window.rectOf(item("deleteAccountError")).bottom(),
              window.rectOf(item("deleteAccountButton")).top());
    EXPECT_TRUE(item("deleteAccountButton")->isEnabled());
    // A failed deletion must not sign the user out, and the enabled button lets them try again.
    EXPECT_TRUE(window.viewModel->isSignedIn());
}

TEST_F(SettingsViewTest, TheControlsWriteTheSettings) {
    window.show(false);
    QQuickItem* toggle = item("launchAtLoginSwitch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("checked").toBool());
    window.click(toggle);
    EXPECT_TRUE(window.viewModel->launchAtLogin());
    // The whole list is compared, so one click must lead to exactly one request, and that request
    // must be true.
    EXPECT_EQ(window.loginItem->requests, std::vector<bool>{true});

    QQuickItem* picker = item("languagePicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->property("displayText").toString(), "Automatisch (Systemsprache)");
    // Raises the picker's signal directly instead of clicking through its popup. Index 2 is
    // English, after automatic at 0 and Deutsch at 1. The signal by itself moves no index, so
    // "English" in displayText shows that the picker follows the language setting.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
    window.settle();
    EXPECT_EQ(window.viewModel->language(), AppLanguage::english);
    // The choice has gone beyond the view model to the locale store, whose signal makes the
    // harness retranslate the window.
    EXPECT_EQ(window.localeStore.localeName(), "en");
    EXPECT_EQ(picker->property("displayText").toString(), "English");

    // A change made elsewhere moves the controls.
    window.viewModel->setLanguage(AppLanguage::german);
    window.viewModel->setLaunchAtLogin(false);
    window.settle();
    EXPECT_EQ(picker->property("displayText").toString(), "Deutsch");
    EXPECT_FALSE(toggle->property("checked").toBool());
}

TEST_F(SettingsViewTest, RestartingTheTourClosesTheWindowFirst) {
    window.show();
    ProductTourViewModel tour(
        {.statusService = std::make_shared<test::FakeProductTourStatusService>(),
         .worker = std::make_shared<test::ManualExecutor>(),
         .isCloudConfigured = true});
    // The property is set by name because it belongs to the QML root, and the row is expected once
    // it holds a tour.
    window.root()->setProperty("productTourViewModel", QVariant::fromValue(&tour));
    window.settle();
    // How often the window had been asked to close whenever the tour's phase changes: the
    // restart must come after the request.
    QSignalSpy dismissals(window.root(), SIGNAL(dismissRequested()));
    std::vector<qsizetype> dismissalsAtPhaseChange;
    // Each phase change notes how many close requests had been made by then. Closing first records
    // 1; restarting first would record 0, although the final count would be 1 either way.
    QObject::connect(&tour, &ProductTourViewModel::phaseChanged,
                     [&] { dismissalsAtPhaseChange.push_back(dismissals.count()); });

    ASSERT_TRUE(shown("productTourRow"));
    EXPECT_EQ(text("restartTourButton"), "Erneut starten");
    window.click(item("restartTourButton"));
    EXPECT_EQ(dismissals.count(), 1);
    EXPECT_EQ(tour.phaseName(), "welcome");
    // Guards front() below, which must not be called on an empty vector. Later phase changes are
    // not looked at, since the first one decides the order.
    ASSERT_FALSE(dismissalsAtPhaseChange.empty());
    EXPECT_EQ(dismissalsAtPhaseChange.front(), 1);
}

TEST_F(SettingsViewTest, EnglishReplacesTheTextsButNotTheLanguageNames) {
    window.setUpSignedIn(SyncStatus::succeeded(dateFromUnixSeconds(1710248730)));
    // Switches through the view model, the path a user's choice takes, rather than through
    // useLanguage(); the open window has to follow.
    window.viewModel->setLanguage(AppLanguage::english);
    window.settle();

    EXPECT_EQ(cardTitles(), (QStringList{"General", "Account", "Cloud sync", "Danger zone"}));
    EXPECT_EQ(text("signedInAs"), "Signed in as ada@example.org");
    // The same moment as 14:05 in the German case, now with the English date order and a 12-hour
    // clock.
    EXPECT_EQ(text("syncStatusText"), "Cloud sync: last successful on Mar 12, 2024, 2:05 PM");
    EXPECT_EQ(text("syncNowButton"), "Sync now");
    const QVariantList options = window.root()->property("languageOptions").toList();
    ASSERT_EQ(options.size(), 3);
    // The automatic entry is translated, while each language keeps its own name, so that readers
    // can find theirs whatever the interface language is.
    EXPECT_EQ(options[0].toMap()["text"].toString(), "Automatic (system language)");
    EXPECT_EQ(options[1].toMap()["text"].toString(), "Deutsch");
    EXPECT_EQ(options[2].toMap()["text"].toString(), "English");
    EXPECT_EQ(item("languagePicker")->property("displayText").toString(), "English");
    // Labels change width with the language, so the margins are checked again for the English
    // ones.
    for (const char* button : {"signOutButton", "syncNowButton", "deleteAccountButton"}) {
        expectInsideWindow(item(button));
    }

    window.click(item("deleteAccountButton"));
    EXPECT_EQ(text("deleteDialogTitle"), "Delete account permanently?");
    EXPECT_EQ(text("confirmDeleteButton"), "Delete");
    EXPECT_EQ(text("cancelDeleteButton"), "Cancel");
}

TEST_F(SettingsViewTest, AWindowOfTheLeastHeightScrollsToTheLastCard) {
    window.setUpBothBanners();
    // setUpBothBanners() ends signed out, which removes the account cards. Signing in again brings
    // them back, to make the content tall.
    window.auth->publish(AuthStatus::signedIn(Uuid::random(), "ada@example.org"));
    window.viewModel->setLanguage(AppLanguage::english);
    window.settle();
    const double contentHeight = window.root()->implicitHeight();
    // Without content taller than 360 there would be nothing to scroll, and the checks below would
    // prove nothing.
    ASSERT_GT(contentHeight, 360);

    window.root()->setHeight(360);
    window.settle();
    QQuickItem* scroll = item("settingsScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->height(), 360);
    // Shrinking the window must not squeeze the content: its height stays what it was before.
    EXPECT_DOUBLE_EQ(scroll->property("contentHeight").toDouble(), contentHeight);
    // The last card sits below the visible part, to be scrolled to.
    EXPECT_GT(window.rectOf(item("deleteAccountButton")).bottom(), 360);
    // A scroll bar says so, not only while scrolling.
    QQuickItem* bar = test::verticalScrollBar(scroll);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(test::isShown(bar));

    // Tall enough for everything, the bar goes.
    window.root()->setHeight(contentHeight);
    window.settle();
    EXPECT_FALSE(bar->isVisible());
}

}  // namespace
}  // namespace quorvel
