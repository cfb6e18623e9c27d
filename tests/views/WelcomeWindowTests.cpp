#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <map>

#include "app/LoginGateViewModel.h"
#include "support/FakeAuthService.h"
#include "support/ManualExecutor.h"

namespace quorvel {
namespace {

const QString kCallback =
    QStringLiteral("orbenu-auth://oauth/callback#access_token=acc-1&refresh_token=ref-1");

class RecordingOpener final : public UrlOpening {
  public:
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name && item->isVisible()) {
        out.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, name, out);
    }
}

/// The welcome window as the app loads it, over a real gate view model with fake services.
class WelcomeWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            LoginGateViewModel::registerQmlType();
            return true;
        }();
        (void)registered;
    }

    ~WelcomeWindowTest() override {
        window.reset();
        engine.reset();
        gate.reset();
        if (english) {
            QCoreApplication::removeTranslator(english.get());
        }
    }

    void useEnglish() {
        english = std::make_unique<QTranslator>();
        ASSERT_TRUE(english->load(QStringLiteral(":/i18n/gate_en.qm")));
        QCoreApplication::installTranslator(english.get());
    }

    void show(bool configured = true) {
        window.reset();
        engine.reset();
        gate = std::make_unique<LoginGateViewModel>(LoginGateViewModel::Collaborators{
            .authService = auth,
            .isCloudConfigured = configured,
            .worker = worker,
            .urlOpener = opener,
            .logger = nullptr,
            .readConfig = [](std::string_view key) -> std::optional<std::string> {
                if (key == "WEB_PORTAL_URL") {
                    return "https://portal.example";
                }
                return std::nullopt;
            },
            .now = {},
        });
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(),
                                QUrl(QStringLiteral("qrc:/app/OnboardingWindow.qml")));
        QObject* created = component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(gate.get())}});
        ASSERT_NE(created, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(created));
        ASSERT_NE(window, nullptr);
        window->show();
        settle();
    }

    void settle() {
        QCoreApplication::processEvents();
        if (window && window->isVisible()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            (void)window->grabWindow();
            QCoreApplication::processEvents();
        }
    }

    QQuickItem* item(const char* name) const {
        QList<QQuickItem*> found;
        collect(window->contentItem(), QString::fromLatin1(name), found);
        return found.isEmpty() ? nullptr : found.first();
    }
    bool shown(const char* name) const { return item(name) != nullptr; }
    QString text(const char* name) const {
        QQuickItem* i = item(name);
        return i ? i->property("text").toString() : QStringLiteral("<hidden>");
    }
    QRectF rectOf(const char* name) const {
        QQuickItem* i = item(name);
        return i ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
    }

    void click(const char* name) {
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier,
                          rectOf(name).center().toPoint());
        settle();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.get(), key, modifiers);
        settle();
    }

    void signOut() {
        auth->publish(AuthStatus::signedOut());
        settle();
    }
    /// A started browser sign-in whose callback has arrived but not yet been completed.
    void startCompleting() {
        signOut();
        gate->startBrowserSignIn();
        gate->handleCallbackURL(kCallback);
        settle();
    }
    /// A started browser sign-in whose callback could not be read.
    void failCompletion() {
        signOut();
        gate->startBrowserSignIn();
        gate->handleCallbackURL(QStringLiteral("orbenu-auth://oauth/callback#access_token=a"));
        settle();
    }

    /// Every visible text and the button lie inside the window, so nothing is cut off.
    void expectEverythingInside() {
        const QRectF bounds(0, 0, window->width(), window->height());
        for (const char* name :
             {"gateHeader", "gateTitle", "gateSubtitle", "signInButton", "completingNote",
              "authErrorText", "gateQuitButton", "gateLoadingText"}) {
            if (!shown(name)) {
                continue;
            }
            const QRectF r = rectOf(name);
            EXPECT_TRUE(bounds.contains(r))
                << name << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        }
    }

    std::shared_ptr<test::FakeAuthService> auth = std::make_shared<test::FakeAuthService>();
    std::shared_ptr<test::ManualExecutor> worker = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<LoginGateViewModel> gate;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QTranslator> english;
};

TEST_F(WelcomeWindowTest, LoadingShowsTheCheckWithAQuitWay) {
    show();
    EXPECT_EQ(window->title(), "Willkommen bei Orbenu");
    EXPECT_EQ(window->width(), 680);
    EXPECT_EQ(window->height(), 660);
    EXPECT_TRUE(window->isVisible());

    EXPECT_TRUE(shown("gateLoadingSpinner"));
    EXPECT_EQ(text("gateLoadingText"), "Anmeldestatus wird geprüft…");
    EXPECT_EQ(text("gateWordmark"), "orbenu");
    EXPECT_FALSE(shown("gateSignInContent"));
    EXPECT_EQ(text("gateQuitButton"), "Orbenu beenden");

    QSignalSpy quit(window.get(), SIGNAL(quitRequested()));
    click("gateQuitButton");
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 2);
}

TEST_F(WelcomeWindowTest, SignedOutOffersTheBrowserSignIn) {
    show();
    signOut();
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
    EXPECT_DOUBLE_EQ(rectOf("signInButton").center().x(), 340);
    expectEverythingInside();

    click("signInButton");
    press(Qt::Key_Return);
    ASSERT_EQ(opener->opened.size(), 2);
    EXPECT_EQ(opener->opened[0].toString(),
              "https://portal.example/login?redirectTo=%2Fauth%2Fdesktop-complete");

    QSignalSpy quit(window.get(), SIGNAL(quitRequested()));
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(WelcomeWindowTest, CompletingDisablesTheButtonAndShowsTheNote) {
    show();
    startCompleting();
    ASSERT_TRUE(gate->isCompletingSignIn());
    EXPECT_FALSE(item("signInButton")->isEnabled());
    EXPECT_TRUE(shown("signInButtonSpinner"));
    EXPECT_EQ(text("completingNote"), "Anmeldung wird abgeschlossen…");
    EXPECT_FALSE(shown("authErrorRow"));
    expectEverythingInside();

    const auto opened = opener->opened.size();
    press(Qt::Key_Return);
    click("signInButton");
    EXPECT_EQ(opener->opened.size(), opened);

    // The completion ends; the window waits for the signed-in status.
    worker->runPending();
    settle();
    EXPECT_FALSE(shown("completingNote"));
    EXPECT_TRUE(item("signInButton")->isEnabled());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WelcomeWindowTest, ErrorWrapsUnderTheButton) {
    show();
    failCompletion();
    ASSERT_FALSE(gate->authError().isEmpty());
    EXPECT_EQ(text("authErrorText"), gate->authError());
    EXPECT_FALSE(shown("completingNote"));
    const QRectF error = rectOf("authErrorText");
    EXPECT_GT(error.top(), rectOf("signInButton").bottom());
    EXPECT_LT(error.bottom(), rectOf("gateQuitButton").top());
    // The message is longer than one line of the column: it wraps rather than running out.
    EXPECT_GT(item("authErrorText")->property("lineCount").toInt(), 1);
    expectEverythingInside();

    // A new completion shows its note and clears the old message.
    gate->handleCallbackURL(kCallback);
    settle();
    EXPECT_TRUE(shown("completingNote"));
    EXPECT_FALSE(shown("authErrorRow"));
}

TEST_F(WelcomeWindowTest, WindowClosesItselfWhenNotNeeded) {
    show(/*configured=*/false);
    EXPECT_FALSE(window->isVisible()) << "a build without cloud never needs the welcome window";

    auth->publish(AuthStatus::signedOut());
    show();
    EXPECT_TRUE(window->isVisible());
    auth->publish(AuthStatus::signedIn(Uuid::random(), "a@b.de"));
    settle();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WelcomeWindowTest, EnglishTableReplacesTheGermanTexts) {
    useEnglish();
    show();
    EXPECT_EQ(window->title(), "Welcome to Orbenu");
    EXPECT_EQ(text("gateLoadingText"), "Checking sign-in status…");
    EXPECT_EQ(text("gateQuitButton"), "Quit Orbenu");

    startCompleting();
    EXPECT_EQ(text("gateTitle"), "Sign in or sign up");
    EXPECT_EQ(text("gateSubtitle"),
              "Sign in with your browser, or create your Orbenu account there in a few seconds.");
    EXPECT_EQ(text("signInButton"), "Sign In");
    EXPECT_EQ(text("completingNote"), "Completing sign-in…");
    expectEverythingInside();
}

TEST_F(WelcomeWindowTest, SmallestWindowStillHoldsTheWholeSignInScreen) {
    for (bool inEnglish : {false, true}) {
        if (inEnglish) {
            useEnglish();
        }
        show();
        failCompletion();
        window->resize(window->minimumWidth(), window->minimumHeight());
        settle();
        EXPECT_EQ(window->width(), 420);
        expectEverythingInside();
    }
}

}  // namespace
}  // namespace quorvel
