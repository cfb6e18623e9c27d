/*
 * Hosts the settings view in a real QQuickView and gives tests the means to look things up, click,
 * switch language and take pictures. State published to the fakes goes through the view model,
 * which show() builds, into QML. Work given to the manual executor stands still until runWorker(),
 * and settle() brings the window up to date after each change. Lookups and clicks need show() to
 * have run, since they use the view directly.
 */
#include "SettingsHarness.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTest>

#include "core/storage/SettingsRepository.h"
#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

// Walks the tree depth first, a parent before its children, so that order decides what an index in
// item() means.
void collectNamed(QQuickItem* item, const QString& name, bool visibleOnly,
                  QList<QQuickItem*>& out) {
    if (item->objectName() == name && (!visibleOnly || item->isVisible())) {
        out.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collectNamed(child, name, visibleOnly, out);
    }
}

}  // namespace

// settings is built from storage and loginItem, which must therefore stay declared before it in
// the class.
SettingsHarness::SettingsHarness()
    : settings(std::make_shared<SettingsService>(std::make_shared<SettingsRepository>(storage),
                                                 loginItem, std::make_shared<RecordingLogger>())) {
    // The locale store follows the app's language switch the way the app controller does.
    QObject::connect(&localeStore, &AppLocaleStore::localeChanged,
                     [this](const QString& code) { useLanguage(code); });
}

// The view goes first because its QML holds a raw pointer to the view model.
SettingsHarness::~SettingsHarness() {
    view.reset();
    viewModel.reset();
    // Later windows in this process start German again.
    translations.use(QStringLiteral("de"));
}

void SettingsHarness::show(bool cloudConfigured) {
    viewModel = std::make_unique<SettingsViewModel>(SettingsViewModel::Dependencies{
        .settingsService = settings,
        .authService = auth,
        .syncEngine = engine,
        .accountService = account,
        .appLocaleService = &localeStore,
        .worker = worker,
        .isCloudConfigured = cloudConfigured,
        .networkReachability = reachability,
    });
    // The statuses the services hold reach the view model through the event loop.
    QCoreApplication::sendPostedEvents();
    view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    // Must precede setSource, which creates the root object and applies these values to it.
    view->setInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel.get())}});
    view->setSource(QUrl(QStringLiteral("qrc:/Orbenu/SettingsView.qml")));
    view->show();
    view->requestActivate();
    settle();
}

void SettingsHarness::settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (view) {
        // A window that is not exposed in time causes a warning, not a failure; the grab below
        // still renders a frame, and its events are processed afterwards.
        if (!QTest::qWaitForWindowExposed(view.get(), test::scaledMs(5000))) {
            qWarning("settings window was not exposed");
        }
        (void)view->grabWindow();
        QCoreApplication::processEvents();
    }
}

void SettingsHarness::runWorker() {
    worker->runPending();
    settle();
}

// Before show() this switches just the translations, and the view then loads in that language;
// later, the loaded bindings have to be retranslated.
void SettingsHarness::useLanguage(const QString& code) {
    translations.use(code);
    if (view) {
        view->engine()->retranslate();
        settle();
    }
}

QQuickItem* SettingsHarness::root() const {
    return view ? view->rootObject() : nullptr;
}

QQuickItem* SettingsHarness::item(const QString& objectName, int index) const {
    QList<QQuickItem*> found;
    // Starts at the window's content item, not the root object, because popups are placed in an
    // overlay beside the root.
    collectNamed(view->contentItem(), objectName, true, found);
    return index < found.size() ? found[index] : nullptr;
}

QQuickItem* SettingsHarness::anyItem(const QString& objectName) const {
    QList<QQuickItem*> found;
    collectNamed(view->contentItem(), objectName, false, found);
    return found.isEmpty() ? nullptr : found.front();
}

QRectF SettingsHarness::rectOf(QQuickItem* item) const {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QString SettingsHarness::textOf(QQuickItem* item) const {
    return item ? item->property("text").toString() : QString();
}

void SettingsHarness::click(QQuickItem* item) {
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, rectOf(item).center().toPoint());
    settle();
}

QImage SettingsHarness::grab() {
    settle();
    return view->grabWindow();
}

void SettingsHarness::setUpSignedIn(const SyncStatus& status) {
    auth->publish(AuthStatus::signedIn(Uuid::random(), "ada@example.org"));
    engine->publish(status);
    show();
}

// The unreadable record is stored before show() builds the view model, and the sign-out takes
// effect in runWorker().
void SettingsHarness::setUpBothBanners() {
    storage->putData(std::string(kAppSettingsKey), "{not json");
    engine->signOutResult = true;
    setUpSignedIn();
    viewModel->signOut();
    runWorker();
}

}  // namespace quorvel::test
