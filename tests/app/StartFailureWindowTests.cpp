/*
 * Tests the window shown when a start fails because the data cannot be opened or is already in
 * use. One helper builds the texts for all the listed reasons, in the language active at the time
 * of the call, and the tests check them for wording, translation and tone. The others open real
 * windows and check plain-text display, the fixed size and the ways in which a window ends.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>

#include "app/languages/AppTranslations.h"
#include "app/shell/StartFailureWindow.h"

namespace quorvel {
namespace {

using Kind = StorageOpenError::Kind;

// Kept by hand: a new kind is tested here only once it is added to this list.
constexpr Kind kAllKinds[] = {Kind::folderUnavailable, Kind::notAFile,     Kind::readOnly,
                              Kind::unreadable,        Kind::notADatabase, Kind::damaged,
                              Kind::foreignLayout,     Kind::other};

const std::filesystem::path kFile = "/home/anna/.local/share/orbenu/defaults.sqlite3";

// Returns nine contents, one for each of the eight kinds and then the store in use. Tests rely on
// that order: front() is a failure to open, back() is the store in use.
std::vector<StartFailureWindow::Content> everyContent() {
    std::vector<StartFailureWindow::Content> contents;
    for (const Kind kind : kAllKinds) {
        contents.push_back(
            StartFailureWindow::openFailure(StorageOpenError(kFile, kind, "technical detail")));
    }
    contents.push_back(StartFailureWindow::storeInUse(kFile));
    return contents;
}

TEST(StartFailureWindow, NamesTheFileAndADistinctReasonInEitherLanguage) {
    AppTranslations translations;
    // Built before any language is chosen, so this also checks that German is the default.
    const auto german = everyContent();
    ASSERT_TRUE(translations.use("en"));
    const auto english = everyContent();
    EXPECT_EQ(StartFailureWindow(english.front()).quitButton()->text(), "Quit");
    // The texts compared below are already stored, so switching back does not change them.
    translations.use("de");

    EXPECT_EQ(german.front().headline, "Orbenu kann seine Daten nicht öffnen.");
    EXPECT_EQ(english.front().headline, "Orbenu cannot open its data.");
    EXPECT_EQ(german.back().headline, "Orbenu läuft bereits mit diesen Daten.");
    QSet<QString> reasons;
    for (std::size_t i = 0; i < german.size(); ++i) {
        EXPECT_EQ(german[i].file, "Datei: " + QString::fromStdString(kFile.string()));
        EXPECT_EQ(english[i].file, "File: " + QString::fromStdString(kFile.string()));
        reasons.insert(german[i].reason);
        // Every text has its English form; the technical detail is for the journal only.
        for (const auto& [de, en] : {std::pair{german[i].headline, english[i].headline},
                                     {german[i].reason, english[i].reason},
                                     {german[i].closing, english[i].closing}}) {
            EXPECT_FALSE(de.isEmpty());
            EXPECT_NE(de, en) << de.toStdString();
            EXPECT_FALSE(de.contains("technical detail"));
        }
    }
    // The set drops duplicates, so its size reaches nine only if no two reasons are alike.
    EXPECT_EQ(reasons.size(), static_cast<qsizetype>(german.size()));
}

TEST(StartFailureWindow, ShowsTheTextPlainAndEndsOnBeenden) {
    // Markup and an ampersand in a path must appear as typed and not be read as formatting.
    const std::filesystem::path odd = "/tmp/<b>bold</b> & co/defaults.sqlite3";
    StartFailureWindow window(
        StartFailureWindow::openFailure(StorageOpenError(odd, Kind::damaged, "x")));
    EXPECT_EQ(window.headlineText(), "Orbenu kann seine Daten nicht öffnen.");
    EXPECT_TRUE(window.bodyText().contains("Datei: /tmp/<b>bold</b> & co/defaults.sqlite3"));
    EXPECT_TRUE(window.bodyText().contains("Die Datei ist beschädigt oder unvollständig."));
    EXPECT_TRUE(window.bodyText().contains("Die Datei wurde nicht verändert."));
    EXPECT_EQ(window.quitButton()->text(), "Beenden");

    QElapsedTimer timer;
    timer.start();
    // Nobody presses the button; the window must end by itself, with the result Accepted. The
    // ten-second bound only catches a hang and leaves room for slow machines.
    window.run(50);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_LT(timer.elapsed(), 10000);
}

// The app says "du" to its user everywhere, and so does the window of a start that fails.
TEST(StartFailureWindow, SpeaksToTheUserAsDu) {
    // Matches whole words and minds the case: "Sie" is found, while "sie" for "they" is allowed.
    static const QRegularExpression formal(QStringLiteral("\\b(Sie|Ihnen|Ihr|Ihre|Ihren)\\b"));
    for (const StartFailureWindow::Content& content : everyContent()) {
        for (const QString& text : {content.headline, content.reason, content.closing}) {
            EXPECT_FALSE(text.contains(formal)) << text.toStdString();
        }
    }
    EXPECT_EQ(StartFailureWindow::storeInUse(kFile).closing,
              "Beende es zuerst und starte Orbenu dann erneut.");
}

TEST(StartFailureWindow, CarriesTheAppIconOffersNoMaximizeAndClosesOnEscape) {
    StartFailureWindow window(StartFailureWindow::storeInUse(kFile));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Equal minimum and maximum sizes leave nothing to resize.
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "one size, nothing to maximize";

    // `run` blocks, so the key press is queued first and sent once the event loop inside it turns.
    QTimer::singleShot(0, &window, [&] { QTest::keyClick(&window, Qt::Key_Escape); });
    window.run();
    // Escape ends in Rejected, unlike the timed end above.
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace quorvel
