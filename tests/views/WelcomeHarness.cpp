/*
 * Drives the real welcome window in tests, from a fake sign-in status to clicks, key presses and
 * pictures. Opening it builds a view model over the fakes, loads the QML window on it and settles;
 * input settles again, so the next query sees its effect. The fakes live as long as the harness,
 * while the window, engine and view model are replaced on each opening. Queries and input need a
 * window opened before.
 */
#include "WelcomeHarness.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QTest>

#include "app/shell/AppWindows.h"
#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

// isVisible also takes hidden parents into account, so an item inside a hidden section is left
// out.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name && item->isVisible()) {
        out.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, name, out);
    }
}

}  // namespace

WelcomeHarness::WelcomeHarness()
    : auth(std::make_shared<FakeAuthService>()),
      worker(std::make_shared<ManualExecutor>()),
      opener(std::make_shared<RecordingUrlOpener>()) {}

WelcomeHarness::~WelcomeHarness() {
    // The window's bindings read the view model until the window is gone.
    window.reset();
    engine.reset();
    gate.reset();
}

void WelcomeHarness::show(bool configured) {
    // The old window and engine go first, since the assignment to gate below destroys the view
    // model their bindings read.
    window.reset();
    engine.reset();
    gate = std::make_unique<LoginGateViewModel>(LoginGateViewModel::Dependencies{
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
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/app/OnboardingWindow.qml")));
    // Passing the view model as an initial property has it in place before the window's bindings
    // are first evaluated.
    QObject* created = component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(gate.get())}});
    if (created == nullptr) {
        qFatal("welcome window did not load: %s", qPrintable(component.errorString()));
    }
    window.reset(qobject_cast<QQuickWindow*>(created));
    AppWindows::fitWelcomeWindow(*window);
    window->show();
    settle();
}

// The first pass delivers queued calls, which may hide the window. Grabbing a visible window
// forces a layout and a frame, and the second pass delivers what that queued.
void WelcomeHarness::settle() {
    QCoreApplication::processEvents();
    // A hidden window does not become exposed, so waiting for it would only run into the timeout.
    if (window && window->isVisible()) {
        if (!QTest::qWaitForWindowExposed(window.get(), test::scaledMs(5000))) {
            qWarning("welcome window was not exposed");
        }
        (void)window->grabWindow();
        QCoreApplication::processEvents();
    }
}

QQuickItem* WelcomeHarness::item(const char* objectName) const {
    QList<QQuickItem*> found;
    collect(window->contentItem(), QString::fromLatin1(objectName), found);
    return found.isEmpty() ? nullptr : found.first();
}

// The marker keeps a hidden item apart from a visible one whose text is empty.
QString WelcomeHarness::textOf(const char* objectName) const {
    QQuickItem* i = item(objectName);
    return i ? i->property("text").toString() : QStringLiteral("<hidden>");
}

QRectF WelcomeHarness::rectOf(const char* objectName) const {
    QQuickItem* i = item(objectName);
    return i ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
}

void WelcomeHarness::click(const char* objectName) {
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier,
                      rectOf(objectName).center().toPoint());
    settle();
}

void WelcomeHarness::press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window.get(), key, modifiers);
    settle();
}

QImage WelcomeHarness::grab() {
    settle();
    return window->grabWindow();
}

void WelcomeHarness::setUpLoading() {
    show();
}

void WelcomeHarness::setUpSignedOut() {
    // Published before the window opens, and kept by the shared fake, so the new view model starts
    // from this status.
    auth->publish(AuthStatus::signedOut());
    show();
}

void WelcomeHarness::setUpCompleting() {
    setUpSignedOut();
    gate->startBrowserSignIn();
    // The worker is not run here, so the completion stays pending until a test calls runPending.
    gate->handleCallbackURL(QString::fromLatin1(kCallback));
    settle();
}

void WelcomeHarness::setUpError() {
    setUpSignedOut();
    gate->startBrowserSignIn();
    // This callback carries an access token but no refresh token, unlike kCallback, which has both
    // and leads to the completing state.
    gate->handleCallbackURL(QStringLiteral("orbenu-auth://oauth/callback#access_token=a"));
    settle();
}

}  // namespace quorvel::test
