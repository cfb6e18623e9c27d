#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/CurrentValueSubject.h"
#include "core/model/TrackingSnapshot.h"
#include "core/services/ProjectServiceProtocol.h"
#include "core/services/WorkTrackingServiceProtocol.h"
#include "viewmodels/MainThreadHop.h"
#include "viewmodels/ProjectValue.h"
#include "viewmodels/SessionRows.h"

class QTimer;

namespace quorvel {

/// The state and actions behind the menu-bar panel: mirrors the tracking snapshot, counts the
/// running entry and today's total up once a second between ticks while the panel shows (today's
/// total once a minute, for the tray, while it is hidden), holds the project search and the
/// new-project form, and turns every failed action into one user message.
/// Main thread only; never blocks; publishes through its change signals.
///
/// The displayed project reaches QML as a ProjectValue; the project lists and session rows as
/// maps: projects {id, name, colorHex}, rows {id, rangeText, projectName, colorHex,
/// durationText}. Every change signal fires only when its value really changed.
class DashboardViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app hands its one dashboard to the panel.")
    Q_PROPERTY(bool isTrackingEnabled READ isTrackingEnabled NOTIFY isTrackingEnabledChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(double activeEntrySeconds READ activeEntrySeconds NOTIFY activeEntrySecondsChanged)
    Q_PROPERTY(double totalTodaySeconds READ totalTodaySeconds NOTIFY totalTodaySecondsChanged)
    Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)
    Q_PROPERTY(QString storageError READ storageError NOTIFY storageErrorChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(bool isCreatingProject READ isCreatingProject NOTIFY isCreatingProjectChanged)
    Q_PROPERTY(QString newProjectName READ newProjectName WRITE setNewProjectName NOTIFY
                   newProjectNameChanged)
    Q_PROPERTY(QString newProjectColorHex READ newProjectColorHex WRITE setNewProjectColorHex NOTIFY
                   newProjectColorHexChanged)
    Q_PROPERTY(QString newProjectCustomer READ newProjectCustomer WRITE setNewProjectCustomer NOTIFY
                   newProjectCustomerChanged)
    Q_PROPERTY(QString newProjectNotes READ newProjectNotes WRITE setNewProjectNotes NOTIFY
                   newProjectNotesChanged)
    Q_PROPERTY(bool canCreateProject READ canCreateProject NOTIFY canCreateProjectChanged)
    Q_PROPERTY(bool hasDuplicateNewProjectName READ hasDuplicateNewProjectName NOTIFY
                   hasDuplicateNewProjectNameChanged)
    Q_PROPERTY(
        quorvel::ProjectValue displayedProject READ displayedProject NOTIFY displayedProjectChanged)
    Q_PROPERTY(QVariantList recentProjects READ recentProjects NOTIFY recentProjectsChanged)
    Q_PROPERTY(QVariantList searchResults READ searchResults NOTIFY searchResultsChanged)
    Q_PROPERTY(
        QVariantList recentSessionRows READ recentSessionRows NOTIFY recentSessionRowsChanged)
    Q_PROPERTY(QStringList projectColorPalette READ projectColorPalette CONSTANT)
    Q_PROPERTY(QString workTimeProjectId READ workTimeProjectId CONSTANT)
    Q_PROPERTY(
        bool isPanelVisible READ isPanelVisible WRITE setPanelVisible NOTIFY isPanelVisibleChanged)

  public:
    using NowFunction = std::function<Date()>;

    /// `now` is the display clock of the live totals and the session rows; by default the
    /// system's clock, not the tracking core's.
    DashboardViewModel(std::shared_ptr<WorkTrackingServiceProtocol> trackingService,
                       std::shared_ptr<ProjectServiceProtocol> projectService, NowFunction now = {},
                       QObject* parent = nullptr);
    ~DashboardViewModel() override;

    const TrackingSnapshot& snapshot() const { return snapshot_; }
    bool isTrackingEnabled() const { return snapshot_.state.isEnabled; }
    bool isPaused() const;
    double activeEntrySeconds() const { return activeEntrySeconds_; }
    double totalTodaySeconds() const { return totalTodaySeconds_; }
    /// The message of the last failed action; empty when there is none.
    QString actionError() const { return actionError_; }
    /// The message for ticks that fail (the store cannot be written, say): tracking stands
    /// still until they succeed again, which clears it. Empty while they succeed.
    QString storageError() const { return storageError_; }
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    /// Whether the search text holds more than spaces and tabs.
    bool isSearching() const { return isSearching_; }
    bool isCreatingProject() const { return isCreatingProject_; }
    QString newProjectName() const { return newProjectName_; }
    void setNewProjectName(const QString& name);
    QString newProjectColorHex() const { return newProjectColorHex_; }
    void setNewProjectColorHex(const QString& hex);
    QString newProjectCustomer() const { return newProjectCustomer_; }
    void setNewProjectCustomer(const QString& customer);
    QString newProjectNotes() const { return newProjectNotes_; }
    void setNewProjectNotes(const QString& notes);
    /// Whether the name holds more than spaces and tabs, so "Erstellen" can act.
    bool canCreateProject() const { return canCreateProject_; }
    /// Whether a project of the workspace already has the typed name; false while the form
    /// is closed, since only the form shows the warning.
    bool hasDuplicateNewProjectName() const { return hasDuplicateNewProjectName_; }
    ProjectValue displayedProject() const { return displayedProject_; }
    QVariantList recentProjects() const { return recentProjects_; }
    QVariantList searchResults() const { return searchResults_; }
    QVariantList recentSessionRows() const { return recentSessionRows_; }
    QStringList projectColorPalette() const;
    QString workTimeProjectId() const;

    /// While the panel is hidden only today's total follows the clock, a whole minute at a time
    /// for the tray; the running entry's time, the project lists and the session rows, which read
    /// the project store, catch up when it is shown again.
    bool isPanelVisible() const { return isPanelVisible_; }
    void setPanelVisible(bool visible);

    Q_INVOKABLE void enableTracking();
    /// A project id as upper- or lower-case UUID text.
    Q_INVOKABLE void selectProject(const QString& projectId);
    void selectProject(const Uuid& projectId);
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void beginCreateProject();
    Q_INVOKABLE void createProject();
    Q_INVOKABLE void cancelCreateProject();

  signals:
    void isTrackingEnabledChanged();
    void isPausedChanged();
    void activeEntrySecondsChanged();
    void totalTodaySecondsChanged();
    void actionErrorChanged();
    void storageErrorChanged();
    void searchTextChanged();
    void isSearchingChanged();
    void isCreatingProjectChanged();
    void newProjectNameChanged();
    void newProjectColorHexChanged();
    void newProjectCustomerChanged();
    void newProjectNotesChanged();
    void canCreateProjectChanged();
    void hasDuplicateNewProjectNameChanged();
    void displayedProjectChanged();
    void recentProjectsChanged();
    void searchResultsChanged();
    void recentSessionRowsChanged();
    void isPanelVisibleChanged();

  private:
    void bindSnapshotPublisher();
    void applyTickFailure(const std::exception_ptr& failure);
    void applySnapshot(const TrackingSnapshot& snapshot);
    void startDisplayTimer();
    /// Once a second while the panel shows; while it is hidden, once a little after today's
    /// total reaches its next minute (unless a tick came first), or never while the total stands
    /// still.
    void scheduleDisplayTimer(Date now, double total);
    /// The live totals and everything derived from the clock, the snapshot and the projects.
    void recomputeDurations();
    void refreshDerived(Date now);
    void refreshSearch();
    void refreshNewProjectFlags();
    /// Runs one tracking action; a failure becomes the action error. True on success.
    bool runAction(const std::function<void()>& action);
    void setActionError(const QString& message);
    void setCreatingProject(bool creating);

    std::shared_ptr<WorkTrackingServiceProtocol> trackingService_;
    std::shared_ptr<ProjectServiceProtocol> projectService_;
    NowFunction now_;

    TrackingSnapshot snapshot_;
    double activeEntrySeconds_ = 0;
    double totalTodaySeconds_ = 0;
    QString actionError_;
    QString storageError_;
    QString searchText_;
    bool isSearching_ = false;
    bool isCreatingProject_ = false;
    QString newProjectName_;
    QString newProjectColorHex_;
    QString newProjectCustomer_;
    QString newProjectNotes_;
    bool canCreateProject_ = false;
    bool hasDuplicateNewProjectName_ = false;
    ProjectValue displayedProject_;
    QVariantList recentProjects_;
    QVariantList searchResults_;
    QVariantList recentSessionRows_;
    bool isPanelVisible_ = true;

    QTimer* displayTimer_ = nullptr;
    /// When the hidden panel's timer is armed for; none while it is not.
    std::optional<Date> hiddenWakeAt_;
    /// Brings snapshots to the main thread; drops them once this view model is gone.
    MainThreadHop hop_;
    Subscription snapshotSubscription_;
    Subscription tickFailureSubscription_;
};

}  // namespace quorvel
