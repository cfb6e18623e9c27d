/*
 * Checks what the welcome window shows and does in its loading, signed-out, completing and error
 * states, and when it hides itself. Tests bring the harness into a state, then read items by
 * object name; a name that is not found counts as hidden. After a direct change to the service,
 * worker or view model they settle the harness before looking again. Further tests cover the
 * colours, the English texts and the smallest size.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTranslator>

#include "WelcomeHarness.h"

namespace quorvel {
namespace {

class WelcomeWindowTest : public ::testing::Test {
  protected:
    // The translator is taken out of the application while it still exists; the members are
    // destroyed only after this body.
    ~WelcomeWindowTest() override {
        if (english) {
            QCoreApplication::removeTranslator(english.get());
        }
    }

    // Call it before opening a window: texts already evaluated in QML do not change until the
    // engine retranslates.
    void useEnglish() {
        english = std::make_unique<QTranslator>();
        ASSERT_TRUE(english->load(QStringLiteral(":/i18n/gate_en.qm")));
        QCoreApplication::installTranslator(english.get());
    }

    QQuickItem* item(const char* name) const { return welcome.item(name); }
    // The harness finds visible items only, so a null result means hidden or absent.
    bool shown(const char* name) const { return item(name) != nullptr; }
    QString text(const char* name) const { return welcome.textOf(name); }
    QRectF rectOf(const char* name) const { return welcome.rectOf(name); }

    /// Every visible text and the button lie inside the window, so nothing is cut off.
    void expectEverythingInside() {
        const QRectF bounds(0, 0, welcome.window->width(), welcome.window->height());
        for (const char* name :
             {"gateHeader", "gateTitle", "gateSubtitle", "signInButton", "completingNote",
              "authErrorText", "gateQuitButton", "gateLoadingText"}) {
            // Hidden items are skipped, so one list of names serves the loading, signed-out,
            // completing and error states alike.
            if (!shown(name)) {
                continue;
            }
            const QRectF r = rectOf(name);
            EXPECT_TRUE(bounds.contains(r))
                << name << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        }
    }

    test::WelcomeHarness welcome;
    std::unique_ptr<QTranslator> english;
};

TEST_F(WelcomeWindowTest, LoadingShowsTheCheckWithAQuitWay) {
    welcome.setUpLoading();
    EXPECT_EQ(welcome.window->title(), "Willkommen bei Orbenu");
    EXPECT_EQ(welcome.window->width(), 680);
    EXPECT_EQ(welcome.window->height(), 660);
    EXPECT_TRUE(welcome.window->isVisible());

    EXPECT_TRUE(shown("gateLoadingSpinner"));
    EXPECT_EQ(text("gateLoadingText"), "Anmeldestatus wird geprüft…");
    EXPECT_EQ(text("gateWordmark"), "orbenu");
    EXPECT_FALSE(shown("gateSignInContent"));
    EXPECT_EQ(text("gateQuitButton"), "Orbenu beenden");

    // quitRequested is looked up by its string signature, because the spy sees the window as a
    // plain QQuickWindow, which declares no such signal.
    QSignalSpy quit(welcome.window.get(), SIGNAL(quitRequested()));
    welcome.click("gateQuitButton");
    welcome.press(Qt::Key_Q, Qt::ControlModifier);
    // One request comes from the button and one from Ctrl+Q, so both ways work while the status is
    // still being checked.
    EXPECT_EQ(quit.count(), 2);
}

TEST_F(WelcomeWindowTest, SignedOutOffersTheBrowserSignIn) {
    welcome.setUpLoading();
    // The status changes while the window is open, so this also covers the switch from loading to
    // signed out without a reload.
    welcome.auth->publish(AuthStatus::signedOut());
    welcome.settle();
    EXPECT_FALSE(shown("gateLoadingContent"));
    EXPECT_EQ(text("gateTitle"), "Anmelden oder registrieren");
    EXPECT_EQ(text("gateSubtitle"),
              "Melde dich im Browser an oder erstelle dort in wenigen Sekunden dein "
              "Orbenu-Konto.");
    EXPECT_EQ(text("signInButton"), "Anmelden");
    EXPECT_TRUE(item("signInButton")->isEnabled());
    EXPECT_FALSE(shown("signInButtonSpinner"));
    EXPECT_FALSE(shown("completingNote"));
    EXPECT_FALSE(shown("authErrorRow"));
    // The button spans the content, which keeps to 380 less its side padding.
    EXPECT_DOUBLE_EQ(rectOf("signInButton").width(), 300);
    // 340 is half of the window's 680, so the 300 wide button runs from 190 to 490.
    EXPECT_DOUBLE_EQ(rectOf("signInButton").center().x(), 340);
    expectEverythingInside();

    welcome.click("signInButton");
    welcome.press(Qt::Key_Return);
    // The click and the Return key each open the browser once. The assertion is fatal because the
    // next line reads the first entry.
    ASSERT_EQ(welcome.opener->opened.size(), 2);
    // The portal address comes from the harness's WEB_PORTAL_URL. The slashes of the redirect path
    // are percent-encoded, so /auth/desktop-complete reads %2Fauth%2Fdesktop-complete.
    EXPECT_EQ(welcome.opener->opened[0].toString(),
              "https://portal.example/login?redirectTo=%2Fauth%2Fdesktop-complete");

    QSignalSpy quit(welcome.window.get(), SIGNAL(quitRequested()));
    welcome.press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(WelcomeWindowTest, CompletingDisablesTheButtonAndShowsTheNote) {
    welcome.setUpCompleting();
    // Fatal, because the checks below mean nothing unless the completion is still pending.
    ASSERT_TRUE(welcome.gate->isCompletingSignIn());
    EXPECT_FALSE(item("signInButton")->isEnabled());
    EXPECT_TRUE(shown("signInButtonSpinner"));
    EXPECT_EQ(text("completingNote"), "Anmeldung wird abgeschlossen…");
    EXPECT_FALSE(shown("authErrorRow"));
    expectEverythingInside();

    // Reaching this state already started a browser sign-in, so the count is compared with its
    // value here and not with zero.
    const auto opened = welcome.opener->opened.size();
    welcome.press(Qt::Key_Return);
    welcome.click("signInButton");
    // Neither Return nor a click may open another page while the sign-in is being completed.
    EXPECT_EQ(welcome.opener->opened.size(), opened);

    // The completion ends; the window waits for the signed-in status.
    welcome.worker->runPending();
    welcome.settle();
    EXPECT_FALSE(shown("completingNote"));
    EXPECT_TRUE(item("signInButton")->isEnabled());
    EXPECT_TRUE(welcome.window->isVisible());
}

TEST_F(WelcomeWindowTest, ErrorWrapsUnderTheButton) {
    welcome.setUpError();
    // An empty message would make the text comparison that follows say nothing about the error.
    ASSERT_FALSE(welcome.gate->authError().isEmpty());
    EXPECT_EQ(text("authErrorText"), welcome.gate->authError());
    EXPECT_FALSE(shown("completingNote"));
    const QRectF error = rectOf("authErrorText");
    // Scene y grows downwards, so the message has to start below the sign-in button and end above
    // the quit button.
    EXPECT_GT(error.top(), rectOf("signInButton").bottom());
    EXPECT_LT(error.bottom(), rectOf("gateQuitButton").top());
    // The message is longer than one line of the column: it wraps rather than running out.
    EXPECT_GT(item("authErrorText")->property("lineCount").toInt(), 1);
    expectEverythingInside();

    // A new completion shows its note and clears the old message.
    welcome.gate->handleCallbackURL(QString::fromLatin1(test::WelcomeHarness::kCallback));
    welcome.settle();
    EXPECT_TRUE(shown("completingNote"));
    EXPECT_FALSE(shown("authErrorRow"));
}

TEST_F(WelcomeWindowTest, WindowClosesItselfWhenNotNeeded) {
    // The view model is told that no cloud is configured, and the window has hidden itself by the
    // time show returns.
    welcome.show(/*configured=*/false);
    EXPECT_FALSE(welcome.window->isVisible())
        << "a build without cloud never needs the welcome window";

    // This opens a new window with the default configured = true, so the hidden one from above
    // plays no further part.
    welcome.setUpSignedOut();
    EXPECT_TRUE(welcome.window->isVisible());
    // Signing in hides the open window through its own reaction to the status; the test does not
    // close it.
    welcome.auth->publish(AuthStatus::signedIn(Uuid::random(), "a@b.de"));
    welcome.settle();
    EXPECT_FALSE(welcome.window->isVisible());
}

TEST_F(WelcomeWindowTest, SignInButtonIsTheInverseOfTheWindowInDarkMode) {
    const QPalette original = QGuiApplication::palette();
    struct Case {
        QColor window;
        QColor fill;
        QColor label;
    };
    // The light window #ECECEC expects a black button with a white label, the dark #323232 a white
    // button with a black label.
    for (const Case& c : {Case{QColor("#ECECEC"), Qt::black, Qt::white},
                          Case{QColor("#323232"), Qt::white, Qt::black}}) {
        // Starting from the original palette means the two cases differ in the window colour
        // alone.
        QPalette palette = original;
        palette.setColor(QPalette::Window, c.window);
        QGuiApplication::setPalette(palette);
        // A new window is opened under each palette, so the colours read below belong to the
        // current case.
        welcome.setUpSignedOut();
        EXPECT_EQ(item("signInButtonBackground")->property("color").value<QColor>(), c.fill);
        EXPECT_EQ(item("signInButtonText")->property("color").value<QColor>(), c.label);
    }
    // The palette belongs to the whole application, so it is put back for the tests that follow.
    QGuiApplication::setPalette(original);
}

TEST_F(WelcomeWindowTest, EnglishTableReplacesTheGermanTexts) {
    useEnglish();
    welcome.setUpLoading();
    EXPECT_EQ(welcome.window->title(), "Welcome to Orbenu");
    EXPECT_EQ(text("gateLoadingText"), "Checking sign-in status…");
    EXPECT_EQ(text("gateQuitButton"), "Quit Orbenu");

    // This replaces the window; the translator stays installed, so the new one comes up in English
    // too.
    welcome.setUpCompleting();
    EXPECT_EQ(text("gateTitle"), "Sign in or sign up");
    EXPECT_EQ(text("gateSubtitle"),
              "Sign in with your browser, or create your Orbenu account there in a few seconds.");
    EXPECT_EQ(text("signInButton"), "Sign In");
    EXPECT_EQ(text("completingNote"), "Completing sign-in…");
    expectEverythingInside();
}

TEST_F(WelcomeWindowTest, SmallestWindowStillHoldsTheWholeSignInScreen) {
    // German has to come first, since the English translator stays installed until the fixture is
    // destroyed.
    for (bool inEnglish : {false, true}) {
        if (inEnglish) {
            useEnglish();
        }
        // The error state adds a message of several lines to the sign-in screen, which makes it a
        // demanding fit for a small window.
        welcome.setUpError();
        welcome.window->resize(welcome.window->minimumWidth(), welcome.window->minimumHeight());
        // The new size has to be laid out before the rectangles are read, or they would describe
        // the old one.
        welcome.settle();
        EXPECT_EQ(welcome.window->width(), 420);
        expectEverythingInside();
    }
}

}  // namespace
}  // namespace quorvel
