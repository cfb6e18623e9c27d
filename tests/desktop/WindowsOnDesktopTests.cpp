#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QtMath>
#include <memory>
#include <vector>

#include "app/SettingsFakes.h"
#include "app/languages/AppLocaleStore.h"
#include "app/languages/AppTranslations.h"
#include "app/languages/QtLocalizationBundle.h"
#include "app/shell/AppWindows.h"
#include "core/messages/AppError.h"
#include "core/messages/Localization.h"
#include "core/services/SettingsService.h"
#include "core/storage/SettingsRepository.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopFixtures.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"
#include "support/ManualExecutor.h"
#include "support/QtEventLoop.h"
#include "support/TestConditions.h"
#include "support/TrackingCore.h"
#include "viewmodels/LoginGateViewModel.h"
#include "viewmodels/ProductTourViewModel.h"
#include "viewmodels/SettingsViewModel.h"
#include "views/ProductTourFakes.h"
#include "views/WelcomeHarness.h"

namespace quorvel::test {
namespace {

enum class Scene {
    welcomeLoading,
    welcomeSignedOut,
    welcomeCompleting,
    welcomeError,
    settingsNotConfigured,
    settingsSignedIn,
    // Signed in with both banners, a failed sync and a failed deletion: the tallest settings.
    settingsTallest,
    // The gate stands in for the settings while the user is signed out.
    settingsLocked,
};

/// A failure text long enough to wrap over several lines.
const std::string kLongFailure =
    "Der Server hat die Anfrage abgelehnt, weil die Sitzung abgelaufen ist oder die Verbindung "
    "während der Übertragung unterbrochen wurde. Bitte später erneut versuchen.";

/// The app's windows opened through `AppWindows` as the shell opens them, over real view models
/// on fake services, on the desktop this program runs on.
class WindowsOnDesktop : public ::testing::Test, protected WindowServices {
  protected:
    void SetUp() override {
        if (desktop() == nullptr) {
            ORBENU_SKIP_WITHOUT("desktop", desktopUnavailableReason());
        }
        MainBundle::install(bundle);
        // The app's reaction to a language choice: tables, core texts, then every binding.
        QObject::connect(&localeStore, &AppLocaleStore::localeChanged,
                         [this](const QString& code) { useLanguage(code); });
        engine.addImportPath(QStringLiteral("qrc:/"));
    }

    void TearDown() override {
        windows.reset();
        if (barHeight > 0) {
            desktop()->removeBottomBar();
            QScreen* screen = QGuiApplication::primaryScreen();
            processEventsUntil(
                [&] { return screen->availableGeometry().height() == screen->size().height(); });
        }
        settingsViewModel.reset();
        tour.reset();
        gate.reset();
        translations.use(QStringLiteral("de"));
        MainBundle::install(nullptr);
    }

    void useLanguage(const QString& code) {
        translations.use(code);
        bundle->setLanguage(code);
        engine.retranslate();
    }

    /// Builds the view models for the scene and opens its window as the app does.
    void open(Scene scene, const char* language) {
        const bool settingsScene = scene >= Scene::settingsNotConfigured;
        const bool configured = scene != Scene::settingsNotConfigured;
        if (scene == Scene::settingsTallest) {
            storage->putData(std::string(kAppSettingsKey), "{not json");
        }
        if (scene == Scene::settingsSignedIn || scene == Scene::settingsTallest ||
            scene == Scene::settingsNotConfigured) {
            auth->publish(AuthStatus::signedIn(Uuid::random(), "ada.lovelace@example.org"));
        } else if (scene != Scene::welcomeLoading) {
            auth->publish(AuthStatus::signedOut());
        }
        localeStore.apply(std::string_view(language) == "en" ? AppLanguage::english
                                                             : AppLanguage::german);
        useLanguage(QString::fromLatin1(language));

        gate = makeGate(configured);
        windows = std::make_unique<AppWindows>(AppWindows::Dependencies{
            .engine = [this]() -> QQmlEngine& { return engine; },
            .gateViewModel = gate.get(),
            .settingsViewModel = [this, configured]() -> QObject* {
                settingsViewModel = makeSettings(configured);
                return settingsViewModel.get();
            },
            .productTourViewModel = [this, configured]() -> QObject* {
                tour = makeTour(configured);
                return tour.get();
            },
        });
        // The shell's gate reaction: the settings window shows the gate while it is closed.
        windows->setLocked(gate->gateState() != LoginGateViewModel::GateState::unlocked);
        QObject::connect(gate.get(), &LoginGateViewModel::gateStateChanged, windows.get(), [this] {
            windows->setLocked(gate->gateState() != LoginGateViewModel::GateState::unlocked);
        });

        if (settingsScene) {
            windows->focus(AppWindows::kSettingsId);
            ASSERT_TRUE(processEventsUntil([&] { return windows->settingsWindow() != nullptr; }));
        } else {
            windows->focus(AppWindows::kOnboardingId);
            ASSERT_TRUE(processEventsUntil([&] { return windows->onboardingWindow() != nullptr; }));
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window(), test::scaledMs(5000)));
        QCoreApplication::sendPostedEvents();

        switch (scene) {
            case Scene::welcomeCompleting:
                gate->startBrowserSignIn();
                gate->handleCallbackURL(QString::fromLatin1(WelcomeHarness::kCallback));
                break;
            case Scene::welcomeError:
                failSignIn();
                break;
            case Scene::settingsTallest:
                failEverything();
                break;
            default:
                break;
        }
    }

    /// A started sign-in whose callback cannot be read.
    void failSignIn() {
        gate->startBrowserSignIn();
        gate->handleCallbackURL(QStringLiteral("orbenu-auth://oauth/callback#access_token=a"));
    }

    /// The tallest settings: every failure at once.
    void failEverything() { WindowServices::failEverything(*settingsViewModel, kLongFailure); }

    QQuickWindow* window() const {
        return windows->settingsWindow() ? windows->settingsWindow() : windows->onboardingWindow();
    }

    /// The window's visible content view.
    QQuickItem* content() const {
        for (QQuickItem* child : window()->contentItem()->childItems()) {
            if (child->isVisible()) {
                return child;
            }
        }
        return nullptr;
    }

    QList<QQuickItem*> visible(const char* name) const {
        QList<QQuickItem*> found;
        collectVisible(window()->contentItem(), QString::fromLatin1(name), found);
        return found;
    }

    /// The window's size as the display server has it: the X server's geometry of the window,
    /// or on Wayland the size Qt's backend took from the compositor's last configure.
    QSize serverSize() const {
        if (desktop()->kind() == DisplaySession::Kind::x11) {
            const auto geometry =
                desktop()->x11WindowGeometry(static_cast<std::uint32_t>(window()->winId()));
            return geometry ? QSize(geometry->width, geometry->height) : QSize();
        }
        return window()->size();
    }

    QSize implicitContentSize() const {
        QQuickItem* item = content();
        return item ? QSize(qCeil(item->implicitWidth()), qCeil(item->implicitHeight())) : QSize();
    }

    /// Lets the window follow its content: the layout may take a few frames, and the server
    /// answers a resize later still.
    void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        (void)window()->grabWindow();
        QSize lastContent;
        QSize lastServer;
        QElapsedTimer stable;
        stable.start();
        processEventsUntil([&] {
            const QSize content = implicitContentSize();
            const QSize server = serverSize();
            if (content != lastContent || server != lastServer) {
                lastContent = content;
                lastServer = server;
                stable.restart();
            }
            return stable.elapsed() > 300 && server == window()->size();
        });
    }

    /// The window is as large as its content asks, or — for the settings, whose content may
    /// outgrow the screen — its scroll view takes the window's height and scrolls the rest;
    /// and every named item is whole inside the window or inside what the scroll view reaches.
    ::testing::AssertionResult fits(const std::string& step,
                                    const std::vector<const char*>& names) {
        settle();
        const QSize server = serverSize();
        const QSize content = implicitContentSize();
        QQuickItem* scroll = nullptr;
        if (const auto scrolls = visible("settingsScroll"); !scrolls.isEmpty()) {
            scroll = scrolls.front();
        }
        auto failure = [&] {
            return ::testing::AssertionFailure()
                   << step << ": window on the server " << server.width() << "x" << server.height()
                   << ", in Qt " << window()->width() << "x" << window()->height() << ", content "
                   << content.width() << "x" << content.height() << ": ";
        };
        if (server != window()->size()) {
            return failure() << "Qt and the server disagree";
        }
        if (content.isEmpty() || content.width() > server.width()) {
            return failure() << "the content is wider than the window";
        }
        const QRectF view = contentRect();
        if (view != QRectF(QPointF(0, 0), QSizeF(server))) {
            return failure() << "the content view does not fill the window";
        }
        const bool scrolling =
            scroll != nullptr &&
            scroll->property("contentHeight").toReal() > scroll->height() + 0.5 &&
            scroll->height() >= server.height() - 0.5;
        if (content.height() > server.height() && !scrolling) {
            return failure() << "the content is cut off at the bottom";
        }
        // What the user can reach: the window, lengthened by what the scroll view scrolls to.
        const qreal reachable =
            scrolling ? scroll->property("contentHeight").toReal() : qreal(server.height());
        for (const char* name : names) {
            const QList<QQuickItem*> items = visible(name);
            if (items.isEmpty()) {
                return failure() << name << " is not shown";
            }
            for (QQuickItem* item : items) {
                const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                const qreal top = scrolling
                                      ? item->mapRectToItem(scrolledContent(scroll), QRectF()).top()
                                      : r.top();
                if (r.left() < -0.5 || r.right() > server.width() + 0.5 || top < -0.5 ||
                    top + r.height() > reachable + 0.5) {
                    return failure() << name << " at " << r.x() << "," << r.y() << " size "
                                     << r.width() << "x" << r.height() << " lies outside";
                }
                if (item->property("truncated").toBool()) {
                    return failure() << name << " is elided";
                }
                // A button narrower than its label cuts the label off.
                if (item->inherits("QQuickAbstractButton") &&
                    item->width() < item->implicitWidth() - 0.5) {
                    return failure() << name << " is narrower than its label";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    /// What a scroll view moves: its flickable's content item.
    static QQuickItem* scrolledContent(QQuickItem* scrollView) {
        auto* flickable = scrollView->property("contentItem").value<QQuickItem*>();
        return flickable->property("contentItem").value<QQuickItem*>();
    }

    QRectF contentRect() const {
        QQuickItem* item = content();
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    }

    /// A dock across the bottom of the screen, as a desktop's panel; none when 0.
    int barHeight = 0;
    QQmlEngine engine;
    std::unique_ptr<LoginGateViewModel> gate;
    std::unique_ptr<SettingsViewModel> settingsViewModel;
    std::unique_ptr<ProductTourViewModel> tour;
    std::unique_ptr<AppWindows> windows;
};

const std::vector<const char*> kGeneralRows = {"generalCard", "launchAtLoginSwitch",
                                               "languagePicker", "restartTourButton"};

std::vector<const char*> with(std::vector<const char*> names,
                              std::initializer_list<const char*> more) {
    names.insert(names.end(), more);
    return names;
}

struct WindowCase {
    const char* name;
    Scene scene;
    const char* language;
    std::vector<const char*> shown;
    friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

class EachWindow : public WindowsOnDesktop, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(EachWindow, FitsItsContentOnTheServer) {
    const WindowCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.scene, c.language));
    EXPECT_TRUE(fits("opened", c.shown));
    if (c.scene < Scene::settingsNotConfigured) {
        // The welcome window keeps the size it opens at; its content lays out within it.
        EXPECT_EQ(serverSize(), QSize(680, 660));
    } else {
        // The settings window is exactly as wide as what it shows.
        EXPECT_EQ(serverSize().width(), implicitContentSize().width());
    }
}

const std::vector<const char*> kSignInScreen = {"gateHeader", "gateTitle", "gateSubtitle",
                                                "signInButton", "gateQuitButton"};

std::vector<WindowCase> windowCases() {
    std::vector<WindowCase> cases;
    for (const char* language : {"de", "en"}) {
        const std::string suffix = std::string("_") + language;
        auto add = [&](const char* name, Scene scene, std::vector<const char*> shown) {
            // The names must outlive the test run; the few cases are kept for good.
            static std::vector<std::unique_ptr<std::string>> names;
            names.push_back(std::make_unique<std::string>(name + suffix));
            cases.push_back({names.back()->c_str(), scene, language, std::move(shown)});
        };
        add("welcomeLoading", Scene::welcomeLoading,
            {"gateHeader", "gateLoadingSpinner", "gateLoadingText", "gateQuitButton"});
        add("welcomeSignedOut", Scene::welcomeSignedOut, kSignInScreen);
        add("welcomeCompleting", Scene::welcomeCompleting, with(kSignInScreen, {"completingNote"}));
        add("welcomeError", Scene::welcomeError, with(kSignInScreen, {"authErrorText"}));
        add("settingsNotConfigured", Scene::settingsNotConfigured,
            with(kGeneralRows, {"cloudNotConfiguredNote"}));
        add("settingsSignedIn", Scene::settingsSignedIn,
            with(kGeneralRows,
                 {"signedInAs", "signOutButton", "syncNowButton", "deleteAccountButton"}));
        add("settingsTallest", Scene::settingsTallest,
            with(kGeneralRows,
                 {"loadErrorBanner", "signOutWarningBanner", "bannerText", "signedInAs",
                  "signOutButton", "syncNowButton", "deleteAccountError", "deleteAccountButton"}));
        add("settingsLocked", Scene::settingsLocked, kSignInScreen);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Scenes, EachWindow, ::testing::ValuesIn(windowCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A small screen or a tall bottom panel leaves less height than the settings ask: the window
// stays inside the work area and scrolls to what is below.
class OnAShortWorkArea : public WindowsOnDesktop,
                         public ::testing::WithParamInterface<WindowCase> {};

TEST_P(OnAShortWorkArea, TheSettingsStayInsideItAndScrollTheRest) {
    if (desktop()->kind() != DisplaySession::Kind::x11) {
        // The compositor tells its clients no work area.
        return;
    }
    const WindowCase& c = GetParam();
    barHeight = 250;
    desktop()->addBottomBar(barHeight);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(processEventsUntil([&] {
        return screen->availableGeometry().height() == screen->size().height() - barHeight;
    })) << "the work area did not shrink";
    const QRect area = screen->availableGeometry();

    ASSERT_NO_FATAL_FAILURE(open(c.scene, c.language));
    EXPECT_TRUE(fits("short work area", c.shown));
    const auto real = desktop()->x11WindowGeometry(static_cast<std::uint32_t>(window()->winId()));
    ASSERT_TRUE(real);
    EXPECT_GE(real->y, area.top());
    EXPECT_LE(real->y + real->height, area.bottom() + 1) << "the window runs under the bar";
}

std::vector<WindowCase> tallestCases() {
    std::vector<WindowCase> tallest;
    for (const WindowCase& c : windowCases()) {
        if (c.scene == Scene::settingsTallest) {
            tallest.push_back(c);
        }
    }
    return tallest;
}

INSTANTIATE_TEST_SUITE_P(TallestSettings, OnAShortWorkArea, ::testing::ValuesIn(tallestCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Content that grows or shrinks while the window is open: the window must follow it, as the
// panel did not after its first resize.
TEST_F(WindowsOnDesktop, TheWelcomeWindowKeepsFittingAsTheGateChanges) {
    ASSERT_NO_FATAL_FAILURE(open(Scene::welcomeSignedOut, "de"));
    ASSERT_TRUE(fits("signed out", kSignInScreen));

    failSignIn();
    EXPECT_TRUE(fits("error shown", with(kSignInScreen, {"authErrorText"})));

    localeStore.apply(AppLanguage::english);
    EXPECT_TRUE(fits("switched to English", with(kSignInScreen, {"authErrorText"})));
    EXPECT_EQ(window()->title().toStdString(), "Welcome to Orbenu");
    EXPECT_EQ(serverSize(), QSize(680, 660));
}

TEST_F(WindowsOnDesktop, TheSettingsWindowFollowsItsContentWhileOpen) {
    ASSERT_NO_FATAL_FAILURE(open(Scene::settingsSignedIn, "de"));
    const auto signedIn = with(kGeneralRows, {"signOutButton", "deleteAccountButton"});
    ASSERT_TRUE(fits("signed in", signedIn));
    const int before = serverSize().height();

    failEverything();
    EXPECT_TRUE(fits("banners and errors appeared",
                     with(signedIn, {"signOutWarningBanner", "deleteAccountError"})));
    EXPECT_GT(serverSize().height(), before);

    // Chosen in the window's own language picker.
    settingsViewModel->setLanguage(AppLanguage::english);
    EXPECT_TRUE(fits("switched to English", with(signedIn, {"deleteAccountError"})));
    EXPECT_EQ(window()->title().toStdString(), "Settings");

    // Signing out closes the gate: the sign-in screen takes the window, and it shrinks.
    auth->publish(AuthStatus::signedOut());
    EXPECT_TRUE(fits("locked", kSignInScreen));
    auth->publish(AuthStatus::signedIn(Uuid::random(), "ada.lovelace@example.org"));
    EXPECT_TRUE(fits("unlocked again", signedIn));
    EXPECT_EQ(serverSize().width(), 400);
}

}  // namespace
}  // namespace quorvel::test
