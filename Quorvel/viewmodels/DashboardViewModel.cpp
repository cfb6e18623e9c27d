#include "viewmodels/DashboardViewModel.h"

#include <QLocale>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "core/messages/DomainValidationError.h"
#include "core/messages/UserMessage.h"
#include "core/model/Calendar.h"
#include "viewmodels/AssignIfChanged.h"

namespace quorvel {

namespace {

constexpr int kDisplayIntervalMs = 1000;
// Hidden, how long after today's total reaches its next minute the display timer wakes: longer
// than a tick's interval, so that the tick brings the new minute first.
constexpr double kHiddenWakeDelaySeconds = 3.0;
constexpr std::size_t kRecentProjectLimit = 4;

Date systemNow() {
    return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
}

QVariantMap projectMap(const Project& project) {
    return QVariantMap{
        {QStringLiteral("id"), QString::fromStdString(project.id.uuidString())},
        {QStringLiteral("name"), QString::fromStdString(project.name)},
        {QStringLiteral("colorHex"), QString::fromStdString(project.colorHex)},
    };
}

QVariantList projectList(const std::vector<Project>& projects) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(projects.size()));
    for (const auto& project : projects) {
        list.append(projectMap(project));
    }
    return list;
}

QVariantMap rowMap(const SessionRow& row) {
    return QVariantMap{
        {QStringLiteral("id"), row.id},
        {QStringLiteral("rangeText"), row.rangeText},
        {QStringLiteral("projectName"), row.projectName},
        {QStringLiteral("colorHex"), row.colorHex},
        {QStringLiteral("durationText"), row.durationText},
    };
}

}  // namespace

DashboardViewModel::DashboardViewModel(std::shared_ptr<WorkTrackingServiceProtocol> trackingService,
                                       std::shared_ptr<ProjectServiceProtocol> projectService,
                                       NowFunction now, QObject* parent)
    : QObject(parent),
      trackingService_(std::move(trackingService)),
      projectService_(std::move(projectService)),
      now_(now ? std::move(now) : NowFunction(systemNow)),
      snapshot_(trackingService_->currentSnapshot()),
      newProjectColorHex_(QString::fromLatin1(quorvel::projectColorPalette[0])),
      hop_(this) {
    bindSnapshotPublisher();
    startDisplayTimer();
    recomputeDurations();
}

DashboardViewModel::~DashboardViewModel() {
    snapshotSubscription_.cancel();
    tickFailureSubscription_.cancel();
}

void DashboardViewModel::bindSnapshotPublisher() {
    // Handed to the main thread: a snapshot published inside one of our own actions is taken
    // in after the action has finished, and one for a destroyed view model is dropped.
    snapshotSubscription_ = trackingService_->subscribeSnapshots(
        hop_.deliverTo<TrackingSnapshot>([this](const TrackingSnapshot& s) { applySnapshot(s); }));
    tickFailureSubscription_ =
        trackingService_->subscribeTickFailure(hop_.deliverTo<std::exception_ptr>(
            [this](const std::exception_ptr& failure) { applyTickFailure(failure); }));
}

void DashboardViewModel::applyTickFailure(const std::exception_ptr& failure) {
    // The same text a failed action's save shows.
    const QString message = failure ? QString::fromStdString(userMessage(failure)) : QString();
    if (assignIfChanged(storageError_, message)) {
        emit storageErrorChanged();
    }
}

void DashboardViewModel::applySnapshot(const TrackingSnapshot& snapshot) {
    const bool wasEnabled = isTrackingEnabled();
    const bool wasPaused = isPaused();
    snapshot_ = snapshot;
    if (wasEnabled != isTrackingEnabled()) {
        emit isTrackingEnabledChanged();
    }
    if (wasPaused != isPaused()) {
        emit isPausedChanged();
    }
    recomputeDurations();
}

void DashboardViewModel::startDisplayTimer() {
    displayTimer_ = new QTimer(this);
    connect(displayTimer_, &QTimer::timeout, this, &DashboardViewModel::recomputeDurations);
    const Date now = now_();
    scheduleDisplayTimer(now, snapshot_.workDay.totalWorkedDuration(now, defaultTimeZone()));
}

void DashboardViewModel::scheduleDisplayTimer(Date now, double total) {
    if (!displayTimer_) {
        return;
    }
    if (isPanelVisible_) {
        // Once a second, counted from the last tick's snapshot: every other second is then the
        // tick's own, and the panel wakes the app once a second rather than three times in two.
        displayTimer_->setTimerType(Qt::PreciseTimer);
        displayTimer_->setSingleShot(false);
        displayTimer_->start(kDisplayIntervalMs);
        hiddenWakeAt_.reset();
        return;
    }
    // Hidden, only the tray's hours and minutes are on screen, and the tick that carries today's
    // total into its next minute brings the new minute there. The timer is for when no tick
    // does (a failing one publishes nothing): it wakes just after that tick would have, and not
    // at all while the total stands still.
    const double later =
        snapshot_.workDay.totalWorkedDuration(addSeconds(now, 60), defaultTimeZone());
    if (later <= total) {
        displayTimer_->stop();
        hiddenWakeAt_.reset();
        return;
    }
    const double secondsLeft = 60 - std::fmod(total, 60.0);
    const Date wakeAt = addSeconds(now, secondsLeft + kHiddenWakeDelaySeconds);
    // Every tick within the minute asks for the same wake-up; only a new one re-arms the timer.
    if (displayTimer_->isActive() && hiddenWakeAt_ &&
        std::abs(secondsBetween(*hiddenWakeAt_, wakeAt)) < 1.0) {
        return;
    }
    hiddenWakeAt_ = wakeAt;
    displayTimer_->setTimerType(Qt::CoarseTimer);
    displayTimer_->setSingleShot(true);
    displayTimer_->start(
        static_cast<int>(std::ceil((secondsLeft + kHiddenWakeDelaySeconds) * 1000)) + 1);
}

void DashboardViewModel::recomputeDurations() {
    const Date now = now_();
    // The totals keep to the app's default zone even when the workspace has another.
    const Calendar& calendar = defaultTimeZone();
    const double total = snapshot_.workDay.totalWorkedDuration(now, calendar);
    if (isPanelVisible_) {
        if (assignIfChanged(activeEntrySeconds_,
                            snapshot_.workDay.activeEntryDuration(now, calendar))) {
            emit activeEntrySecondsChanged();
        }
        if (assignIfChanged(totalTodaySeconds_, total)) {
            emit totalTodaySecondsChanged();
        }
        refreshDerived(now);
    } else if (std::floor(total / 60) != std::floor(totalTodaySeconds_ / 60)) {
        // Hidden, only the tray shows the total, in whole minutes: the hidden panel's bindings
        // are not woken for the seconds in between. Everything catches up when it shows.
        totalTodaySeconds_ = total;
        emit totalTodaySecondsChanged();
    }
    scheduleDisplayTimer(now, total);
}

void DashboardViewModel::refreshDerived(Date now) {
    if (!isPanelVisible_) {
        return;
    }
    // One lookup per project and refresh: a day has few projects but may have many entries.
    std::unordered_map<Uuid, std::optional<Project>> looked;
    const ProjectLookup lookup = [&](const Uuid& id) {
        auto it = looked.find(id);
        if (it == looked.end()) {
            it = looked.emplace(id, projectService_->project(id)).first;
        }
        return it->second;
    };

    const Project displayed =
        lookup(displayedProjectId(snapshot_.state)).value_or(Project::workTimeProject());
    if (assignIfChanged(displayedProject_, ProjectValue::from(displayed))) {
        emit displayedProjectChanged();
    }
    if (assignIfChanged(recentProjects_,
                        projectList(projectService_->recentProjects(kRecentProjectLimit)))) {
        emit recentProjectsChanged();
    }

    QVariantList rows;
    for (const auto& row : quorvel::recentSessionRows(
             buildSessionRows(snapshot_.workDay.entries, now, lookup, QLocale()))) {
        rows.append(rowMap(row));
    }
    if (assignIfChanged(recentSessionRows_, rows)) {
        emit recentSessionRowsChanged();
    }

    refreshSearch();
    refreshNewProjectFlags();
}

void DashboardViewModel::refreshSearch() {
    const bool searching = !trimmedWhitespace(searchText_).isEmpty();
    if (assignIfChanged(isSearching_, searching)) {
        emit isSearchingChanged();
    }
    const QVariantList results =
        searching ? projectList(searchProjects(projectService_->selectableProjects(), searchText_))
                  : QVariantList{};
    if (assignIfChanged(searchResults_, results)) {
        emit searchResultsChanged();
    }
}

void DashboardViewModel::refreshNewProjectFlags() {
    if (assignIfChanged(canCreateProject_, !trimmedWhitespace(newProjectName_).isEmpty())) {
        emit canCreateProjectChanged();
    }
    const bool duplicate =
        isCreatingProject_ &&
        quorvel::hasDuplicateNewProjectName(newProjectName_, projectService_->customProjects());
    if (assignIfChanged(hasDuplicateNewProjectName_, duplicate)) {
        emit hasDuplicateNewProjectNameChanged();
    }
}

bool DashboardViewModel::isPaused() const {
    return snapshot_.state.activeProjectId == Project::pauseProjectId;
}

void DashboardViewModel::setPanelVisible(bool visible) {
    if (assignIfChanged(isPanelVisible_, visible)) {
        emit isPanelVisibleChanged();
        if (visible) {
            recomputeDurations();
        } else {
            const Date now = now_();
            scheduleDisplayTimer(now,
                                 snapshot_.workDay.totalWorkedDuration(now, defaultTimeZone()));
        }
    }
}

void DashboardViewModel::setSearchText(const QString& text) {
    if (assignIfChanged(searchText_, text)) {
        emit searchTextChanged();
        refreshSearch();
    }
}

void DashboardViewModel::setNewProjectName(const QString& name) {
    if (assignIfChanged(newProjectName_, name)) {
        emit newProjectNameChanged();
        refreshNewProjectFlags();
    }
}

void DashboardViewModel::setNewProjectColorHex(const QString& hex) {
    if (assignIfChanged(newProjectColorHex_, hex)) {
        emit newProjectColorHexChanged();
    }
}

void DashboardViewModel::setNewProjectCustomer(const QString& customer) {
    if (assignIfChanged(newProjectCustomer_, customer)) {
        emit newProjectCustomerChanged();
    }
}

void DashboardViewModel::setNewProjectNotes(const QString& notes) {
    if (assignIfChanged(newProjectNotes_, notes)) {
        emit newProjectNotesChanged();
    }
}

QStringList DashboardViewModel::projectColorPalette() const {
    QStringList palette;
    for (const char* hex : quorvel::projectColorPalette) {
        palette.append(QString::fromLatin1(hex));
    }
    return palette;
}

QString DashboardViewModel::workTimeProjectId() const {
    return QString::fromStdString(Project::workTimeProjectId.uuidString());
}

void DashboardViewModel::setActionError(const QString& message) {
    if (assignIfChanged(actionError_, message)) {
        emit actionErrorChanged();
    }
}

void DashboardViewModel::setCreatingProject(bool creating) {
    if (assignIfChanged(isCreatingProject_, creating)) {
        emit isCreatingProjectChanged();
        refreshNewProjectFlags();
    }
}

bool DashboardViewModel::runAction(const std::function<void()>& action) {
    bool succeeded = true;
    try {
        action();
    } catch (...) {
        // The service has logged the failure already; the user gets its one message.
        setActionError(QString::fromStdString(userMessage(std::current_exception())));
        succeeded = false;
    }
    // An action may have changed the projects (a new one, a recent list); show that at once
    // rather than with the next second.
    recomputeDurations();
    return succeeded;
}

void DashboardViewModel::enableTracking() {
    setActionError({});
    runAction([this] { trackingService_->enableTracking(); });
}

void DashboardViewModel::selectProject(const QString& projectId) {
    const auto id = Uuid::parse(projectId.toStdString());
    if (!id) {
        setActionError({});
        // Text that is no id names no project the service could know.
        runAction(
            [] { throw DomainValidationError(DomainValidationError::Case::projectNotFound); });
        return;
    }
    selectProject(*id);
}

void DashboardViewModel::selectProject(const Uuid& projectId) {
    setActionError({});
    if (runAction([&] { trackingService_->switchProject(projectId); })) {
        setSearchText({});
    }
}

void DashboardViewModel::togglePause() {
    // Decided on the last snapshot the panel shows, not on the stored state.
    const bool paused = isPaused();
    setActionError({});
    runAction([&] {
        if (paused) {
            trackingService_->resumeFromPause();
        } else {
            trackingService_->switchProject(Project::pauseProjectId);
        }
    });
}

void DashboardViewModel::beginCreateProject() {
    setNewProjectName({});
    setNewProjectColorHex(
        quorvel::newProjectColorHex(projectService_->selectableProjects().size()));
    setNewProjectCustomer({});
    setNewProjectNotes({});
    setCreatingProject(true);
}

void DashboardViewModel::createProject() {
    const QString name = trimmedWhitespace(newProjectName_);
    if (name.isEmpty()) {
        return;
    }
    setActionError({});
    const bool created = runAction([&] {
        trackingService_->createProject(name.toStdString(), newProjectColorHex_.toStdString(),
                                        newProjectCustomer_.toStdString(),
                                        newProjectNotes_.toStdString());
    });
    if (created) {
        setCreatingProject(false);
        setSearchText({});
    }
}

void DashboardViewModel::cancelCreateProject() {
    setCreatingProject(false);
}

}  // namespace quorvel
