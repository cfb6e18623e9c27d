/*
 * Runs the panel in an offscreen window over fake services, so that tests can click, type and
 * measure it at a fixed time. The scene methods fill the fakes and call show(), which makes the
 * view model and loads the QML. Input methods end in settle(), so a check that follows sees the
 * laid-out result. Lookups walk the item tree from the root by object name. The view model reads
 * its time from the field now, so a test moves the clock by assigning it.
 */
#include "PanelHarness.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTest>
#include <cstdlib>
#include <ctime>

#include "support/Dates.h"
#include "support/TestConditions.h"

namespace quorvel::test {

namespace {

// Puts a clock time such as "08:55:00" on the one fixed day, so that differences between entries
// and now are exact.
Date berlin(const std::string& clock) {
    return at("2024-05-01 " + clock, "Europe/Berlin");
}

// Without an end the entry's endTime stays unset, which is how the scenes express a running entry.
TimeEntry entry(const Uuid& projectId, const std::string& start,
                const std::optional<std::string>& end) {
    TimeEntry e;
    e.id = Uuid::random();
    e.projectId = projectId;
    e.startTime = berlin(start);
    if (end) {
        e.endTime = berlin(*end);
    }
    return e;
}

// Depth-first, parent before children, in child order; the index that item() and anyItem() take
// counts in this order. A hidden or differently named item is still searched below. The item must
// not be null, so lookups need a loaded panel.
void collect(QQuickItem* item, const QString& name, bool visibleOnly, QList<QQuickItem*>& out) {
    if (item->objectName() == name && (!visibleOnly || item->isVisible())) {
        out.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collect(child, name, visibleOnly, out);
    }
}

}  // namespace

void PanelHarness::prepareEnvironment() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take over the TZ value just set.
    tzset();
    // A font configuration already set from outside is kept.
    if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE")) {
        qputenv("FONTCONFIG_FILE", ORBENU_TEST_FONTCONFIG);
    }
}

void PanelHarness::pinFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels, unlike one in points, does not depend on the screen's resolution, so text
    // widths stay the same.
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}

// Publishes an empty day with the initial state, so show() works even if the test adds nothing.
// The nine seconds in now make the seconds display testable.
PanelHarness::PanelHarness()
    : now(berlin("10:00:09")),
      tracking(std::make_shared<FakeWorkTrackingService>()),
      projects(std::make_shared<FakeProjectService>()) {
    TrackingSnapshot snapshot;
    snapshot.workDay.date = defaultTimeZone().startOfDay(now);
    snapshot.state = TrackingState::initial();
    tracking->publish(snapshot);
}

// The view goes first because its QML holds raw pointers to both view models. Left to reverse
// member order, tourViewModel would be destroyed while the view still used it.
PanelHarness::~PanelHarness() {
    view.reset();
    viewModel.reset();
    tourViewModel.reset();
}

void PanelHarness::attachTour(bool isCloudConfigured) {
    tourStatus = std::make_shared<FakeProductTourStatusService>();
    tourWorker = std::make_shared<ManualExecutor>();
    tourViewModel = std::make_unique<ProductTourViewModel>(ProductTourViewModel::Dependencies{
        .statusService = tourStatus,
        .worker = tourWorker,
        .isCloudConfigured = isCloudConfigured,
    });
}

void PanelHarness::runTourWork() {
    tourWorker->runPending();
    settle();
    // processEvents() leaves deferred deletions queued when no event loop is running, so they are
    // delivered explicitly here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// qWait keeps processing events while it waits, so the animation can advance; a plain sleep would
// stop it.
void PanelHarness::waitForTourFade() {
    // The overlay fades in 150 ms.
    QTest::qWait(250);
    settle();
}

void PanelHarness::show() {
    // The clock lambda captures this, so the harness must stay at its address while the view model
    // lives.
    viewModel = std::make_unique<DashboardViewModel>(tracking, projects, [this] { return now; });
    view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    QVariantMap properties{{QStringLiteral("viewModel"), QVariant::fromValue(viewModel.get())}};
    if (tourViewModel) {
        properties.insert(QStringLiteral("productTourViewModel"),
                          QVariant::fromValue(tourViewModel.get()));
    }
    // Initial properties must be set before setSource(), which creates the root object with them.
    view->setInitialProperties(properties);
    view->setSource(QUrl(QStringLiteral("qrc:/Orbenu/MenuBarView.qml")));
    view->show();
    view->requestActivate();
    settle();
}

void PanelHarness::settle() {
    QCoreApplication::processEvents();
    if (view) {
        // A window that is not exposed in time gives a warning and no failure; the test's own
        // checks then decide.
        if (!QTest::qWaitForWindowExposed(view.get(), test::scaledMs(5000))) {
            qWarning("panel window was not exposed");
        }
        // A grab polishes and lays out; the window then follows the panel's new height.
        (void)view->grabWindow();
        // Delivers what the layout pass has queued, such as the window's resize.
        QCoreApplication::processEvents();
    }
}

QQuickItem* PanelHarness::root() const {
    return view ? view->rootObject() : nullptr;
}

QQuickItem* PanelHarness::item(const QString& objectName, int index) const {
    QList<QQuickItem*> found;
    collect(root(), objectName, true, found);
    // An index past the end gives null, so a test can ask for an item that may be absent.
    return index < found.size() ? found[index] : nullptr;
}

QQuickItem* PanelHarness::anyItem(const QString& objectName, int index) const {
    QList<QQuickItem*> found;
    collect(root(), objectName, false, found);
    return index < found.size() ? found[index] : nullptr;
}

int PanelHarness::count(const QString& objectName) const {
    QList<QQuickItem*> found;
    collect(root(), objectName, true, found);
    return static_cast<int>(found.size());
}

QRectF PanelHarness::rectOf(QQuickItem* item) const {
    return item->mapRectToItem(root(), QRectF(0, 0, item->width(), item->height()));
}

// A null item reads as empty text, whereas rectOf() and click() need a real item.
QString PanelHarness::textOf(QQuickItem* item) const {
    return item ? item->property("text").toString() : QString();
}

void PanelHarness::click(QQuickItem* item, QPointF offset) {
    const QRectF rect = rectOf(item);
    // A negative x, as in the default offset, means the item's centre; otherwise the offset counts
    // from its top left corner. The result is used as a window position, the root filling the
    // window from its origin.
    const QPointF local = offset.x() < 0 ? rect.center() : rect.topLeft() + offset;
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, local.toPoint());
    settle();
}

/// ASCII text only, as keys of a US keyboard.
void PanelHarness::type(const QString& text) {
    for (const QChar c : text) {
        QTest::keyClick(view.get(), c.toLatin1());
    }
    settle();
}

QImage PanelHarness::grab() {
    settle();
    return view->grabWindow();
}

void PanelHarness::addSampleProjects() {
    website = projects->add("Website-Relaunch", "4C8FBF");
    support = projects->add("Kundensupport Müller GmbH", "C4577A");
    const auto longName =
        projects->add("Interne Weiterbildung und Dokumentation der Projektabläufe", "B4A23A");
    const auto bookkeeping = projects->add("Buchhaltung", "3F9E7A");
    // Left out of recentIds, so the switcher's recent list has four projects, not five.
    projects->add("Altprojekt", "8A6D4B", true);
    projects->recentIds = {website.id, support.id, longName.id, bookkeeping.id};
}

// Needs addSampleProjects() first, for the ids and for p[2] and p[3]. Without the pause the
// entries last 30 + 25 + 30 + 30 + 65 minutes at 10:00, which is 180 minutes or 3 h.
void PanelHarness::addSampleDay() {
    const auto& p = projects->projects;
    auto snapshot = tracking->currentSnapshot();
    snapshot.state.isEnabled = true;
    snapshot.state.activeProjectId = website.id;
    snapshot.workDay.entries = {
        entry(Project::workTimeProjectId, "06:50:00", "07:20:00"),
        entry(p[3].id, "07:20:00", "07:45:00"),
        entry(support.id, "07:45:00", "08:15:00"),
        entry(Project::pauseProjectId, "08:15:00", "08:25:00"),
        entry(p[2].id, "08:25:00", "08:55:00"),
        entry(website.id, "08:55:00", std::nullopt),
    };
    tracking->publish(snapshot);
}

void PanelHarness::setUpTrackingOff() {
    show();
}

void PanelHarness::setUpRunning() {
    addSampleProjects();
    addSampleDay();
    show();
}

void PanelHarness::setUpJustStarted() {
    addSampleProjects();
    auto snapshot = tracking->currentSnapshot();
    snapshot.state.isEnabled = true;
    snapshot.state.activeProjectId = website.id;
    // Nine seconds old at the display time, so under a minute.
    snapshot.workDay.entries = {entry(website.id, "10:00:00", std::nullopt)};
    tracking->publish(snapshot);
    show();
}

void PanelHarness::setUpPaused() {
    addSampleProjects();
    addSampleDay();
    // Works on a copy; the fake sees the change at publish(). The running entry is closed at the
    // very time the pause begins, so the day has no gap and one open entry.
    auto snapshot = tracking->currentSnapshot();
    snapshot.workDay.entries.back().endTime = berlin("09:50:00");
    snapshot.workDay.entries.push_back(entry(Project::pauseProjectId, "09:50:00", std::nullopt));
    snapshot.state.lastActiveProjectIdBeforePause = website.id;
    snapshot.state.activeProjectId = Project::pauseProjectId;
    tracking->publish(snapshot);
    show();
}

void PanelHarness::setUpSearchWithHits() {
    setUpRunning();
    // Part of two sample names, "Interne Weiterbildung…" and "Buchhaltung".
    viewModel->setSearchText(QStringLiteral("ung"));
    settle();
}

void PanelHarness::setUpSearchWithoutHits() {
    setUpRunning();
    viewModel->setSearchText(QStringLiteral("xyz"));
    settle();
}

void PanelHarness::setUpFormWithDuplicate() {
    setUpRunning();
    viewModel->beginCreateProject();
    // This name is already taken by a sample project, which brings up the duplicate warning.
    viewModel->setNewProjectName(QStringLiteral("Buchhaltung"));
    viewModel->setNewProjectColorHex(QStringLiteral("4C8FBF"));
    settle();
}

void PanelHarness::setUpTour(bool isCloudConfigured, int presses) {
    // Must come before setUpRunning(), whose show() hands the tour to the QML only if it already
    // exists.
    attachTour(isCloudConfigured);
    setUpRunning();
    tourViewModel->restart();
    // The first press starts the tour and later ones advance it: 3 presses are start(), next(),
    // next().
    for (int i = 0; i < presses; ++i) {
        if (i == 0) {
            tourViewModel->start();
        } else {
            tourViewModel->next();
        }
    }
    waitForTourFade();
}

}  // namespace quorvel::test
