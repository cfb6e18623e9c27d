#pragma once

#include <memory>

#include "AppLocaleStore.h"
#include "PlatformFactories.h"
#include "TerminationCoordinator.h"
#include "core/ArchiveProjectUseCase.h"
#include "core/CloseRunningEntriesUseCase.h"
#include "core/CreateProjectUseCase.h"
#include "core/EnableAutoLaunchUseCase.h"
#include "core/EnableTrackingUseCase.h"
#include "core/MainScheduling.h"
#include "core/ProcessTickUseCase.h"
#include "core/ProjectRepositoryProtocol.h"
#include "core/ProjectServiceProtocol.h"
#include "core/ResumeFromPauseUseCase.h"
#include "core/SerialWorkQueue.h"
#include "core/SettingsRepositoryProtocol.h"
#include "core/SettingsServiceProtocol.h"
#include "core/SwitchProjectUseCase.h"
#include "core/SyncRequesting.h"
#include "core/TimeEntryRepositoryProtocol.h"
#include "core/TrackingStateRepositoryProtocol.h"
#include "core/UpdateProjectUseCase.h"
#include "core/WorkTrackingServiceProtocol.h"
#include "core/WorkspaceRepositoryProtocol.h"

namespace quorvel {

class DashboardViewModel;

/// The composition root: builds each service once, on first use, hands it its collaborators
/// through their protocols and holds it until `shutdown`. Main thread only; the services it
/// builds document their own threads.
class DependencyContainer {
  public:
    DependencyContainer(PlatformFactories platform, std::shared_ptr<MainScheduling> scheduler);
    ~DependencyContainer();

    DependencyContainer(const DependencyContainer&) = delete;
    DependencyContainer& operator=(const DependencyContainer&) = delete;

    std::shared_ptr<KeyValueStorageProtocol> storage();
    std::shared_ptr<ClockProviding> clock();
    std::shared_ptr<AppLogging> logger();
    std::shared_ptr<SleepMonitoring> sleepMonitor();
    std::shared_ptr<LoginItemManaging> loginItemManager();
    std::shared_ptr<ScreenLockStatusProviding> screenLockStatusProvider();
    std::shared_ptr<MainScheduling> scheduler() { return scheduler_; }
    std::shared_ptr<NetworkReachabilityMonitoring> networkReachability();
    std::shared_ptr<KeychainServicing> keychainService();
    /// The serial worker queue for network work (sync runs, session refresh, sign-in).
    std::shared_ptr<WorkExecuting> workExecutor();

    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository();
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository();
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository();
    std::shared_ptr<SettingsRepositoryProtocol> settingsRepository();
    std::shared_ptr<TrackingStateRepositoryProtocol> trackingStateRepository();

    /// The tracking and project services' sync requester. A local-only app has nothing to
    /// sync with.
    std::shared_ptr<SyncRequesting> syncRequester();
    std::shared_ptr<ProjectServiceProtocol> projectService();
    std::shared_ptr<SettingsServiceProtocol> settingsService();

    std::shared_ptr<ProcessTickUseCase> processTickUseCase();
    std::shared_ptr<EnableTrackingUseCase> enableTrackingUseCase();
    std::shared_ptr<EnableAutoLaunchUseCase> enableAutoLaunchUseCase();
    std::shared_ptr<SwitchProjectUseCase> switchProjectUseCase();
    std::shared_ptr<ResumeFromPauseUseCase> resumeFromPauseUseCase();
    std::shared_ptr<CreateProjectUseCase> createProjectUseCase();
    std::shared_ptr<ArchiveProjectUseCase> archiveProjectUseCase();
    std::shared_ptr<UpdateProjectUseCase> updateProjectUseCase();
    std::shared_ptr<CloseRunningEntriesUseCase> closeRunningEntriesUseCase();

    /// Building it runs the seeding tick, binds sleep and wake and starts the heartbeat.
    std::shared_ptr<WorkTrackingServiceProtocol> workTrackingService();
    AppLocaleStore& appLocaleStoreInstance();

    /// The last step before quitting, after tracking has stopped: closes the running entries
    /// and forgets the open one.
    TerminationCoordinator::Flush terminationFlush();

    /// A new dashboard view model over the tracking and project services.
    std::unique_ptr<DashboardViewModel> makeDashboardViewModel();

    /// Starts what runs by itself: network monitoring, then the tracking service with its
    /// heartbeat and its sleep and wake observers.
    void start();

    /// The last step of the process: stops the timers and monitors, cancels waiting worker
    /// items, asks running ones to stop and joins the worker, then lets every service go.
    /// Returns once no thread of ours runs work any more. Idempotent; no getter afterwards.
    void shutdown();

  private:
    PlatformFactories platform_;
    std::shared_ptr<MainScheduling> scheduler_;

    std::shared_ptr<KeyValueStorageProtocol> storage_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<AppLogging> logger_;
    std::shared_ptr<SleepMonitoring> sleepMonitor_;
    std::shared_ptr<LoginItemManaging> loginItemManager_;
    std::shared_ptr<ScreenLockStatusProviding> screenLockStatusProvider_;
    std::shared_ptr<NetworkReachabilityMonitoring> networkReachability_;
    std::shared_ptr<KeychainServicing> keychainService_;
    std::shared_ptr<SerialWorkQueue> workQueue_;
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository_;
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository_;
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository_;
    std::shared_ptr<SettingsRepositoryProtocol> settingsRepository_;
    std::shared_ptr<TrackingStateRepositoryProtocol> trackingStateRepository_;
    std::shared_ptr<SyncRequesting> syncRequester_;
    std::shared_ptr<ProjectServiceProtocol> projectService_;
    std::shared_ptr<SettingsServiceProtocol> settingsService_;
    std::shared_ptr<ProcessTickUseCase> processTickUseCase_;
    std::shared_ptr<EnableTrackingUseCase> enableTrackingUseCase_;
    std::shared_ptr<EnableAutoLaunchUseCase> enableAutoLaunchUseCase_;
    std::shared_ptr<SwitchProjectUseCase> switchProjectUseCase_;
    std::shared_ptr<ResumeFromPauseUseCase> resumeFromPauseUseCase_;
    std::shared_ptr<CreateProjectUseCase> createProjectUseCase_;
    std::shared_ptr<ArchiveProjectUseCase> archiveProjectUseCase_;
    std::shared_ptr<UpdateProjectUseCase> updateProjectUseCase_;
    std::shared_ptr<CloseRunningEntriesUseCase> closeRunningEntriesUseCase_;
    std::shared_ptr<WorkTrackingServiceProtocol> workTrackingService_;
    std::unique_ptr<AppLocaleStore> appLocaleStore_;
    bool shutDown_ = false;
};

}  // namespace quorvel
