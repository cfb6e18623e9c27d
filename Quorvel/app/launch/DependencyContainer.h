#pragma once

#include <memory>

#include "app/languages/AppLocaleStore.h"
#include "app/launch/BuildRecord.h"
#include "app/launch/PlatformFactories.h"
#include "app/shell/TerminationCoordinator.h"
#include "cloud/AccountServiceProtocol.h"
#include "cloud/AuthServiceProtocol.h"
#include "cloud/ProductTourStatusService.h"
#include "cloud/RemoteStores.h"
#include "cloud/SupabaseClient.h"
#include "cloud/SyncEngine.h"
#include "core/concurrency/MainScheduling.h"
#include "core/concurrency/SerialWorkQueue.h"
#include "core/ports/SyncRequesting.h"
#include "core/services/ProjectServiceProtocol.h"
#include "core/services/SettingsServiceProtocol.h"
#include "core/services/WorkTrackingServiceProtocol.h"
#include "core/storage/DeviceEntryRepositoryProtocol.h"
#include "core/storage/ProductTourStatusRepositoryProtocol.h"
#include "core/storage/ProjectRepositoryProtocol.h"
#include "core/storage/SettingsRepositoryProtocol.h"
#include "core/storage/SyncStateRepositoryProtocol.h"
#include "core/storage/TimeEntryRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"
#include "core/storage/WorkspaceRepositoryProtocol.h"
#include "core/usecases/ArchiveProjectUseCase.h"
#include "core/usecases/CloseRunningEntriesUseCase.h"
#include "core/usecases/CreateProjectUseCase.h"
#include "core/usecases/EnableAutoLaunchUseCase.h"
#include "core/usecases/EnableTrackingUseCase.h"
#include "core/usecases/ProcessTickUseCase.h"
#include "core/usecases/ResumeFromPauseUseCase.h"
#include "core/usecases/SwitchProjectUseCase.h"
#include "core/usecases/UpdateProjectUseCase.h"

namespace quorvel {

class DashboardViewModel;
class LoginGateViewModel;
class ProductTourViewModel;
class SettingsViewModel;

/// The composition root: builds each service and view model once, on first use, hands it its
/// collaborators through their protocols and holds it: the services until `shutdown`, the view
/// models until the container goes. Each kind is let go in the reverse of the order it was
/// built in. Main thread only; the services it builds document their own threads.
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
    /// The entries this device opened: local only, kept by every wipe of cloud copies.
    std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository();

    std::shared_ptr<SyncStateRepositoryProtocol> syncStateRepository();
    std::shared_ptr<ProductTourStatusRepositoryProtocol> productTourStatusRepository();

    /// Whether the build names a backend (both keys present), fixed for the process.
    bool isCloudConfigured();
    /// The backend client; none when the build names no usable backend. Built once, and its
    /// absence is kept too.
    std::shared_ptr<SupabaseClient> backendClient();
    /// The sign-in status, `loading` until the session restore has run.
    std::shared_ptr<CurrentValueSubject<AuthStatus>> authStatusSubject();
    std::shared_ptr<AuthServiceProtocol> authService();
    /// The backend's tables; none without a backend client.
    std::shared_ptr<RemoteProjectStoreProtocol> remoteProjectStore();
    std::shared_ptr<RemoteTimeEntryStoreProtocol> remoteTimeEntryStore();
    std::shared_ptr<RemoteWorkspaceStoreProtocol> remoteWorkspaceStore();
    std::shared_ptr<SyncEngineProtocol> syncEngine();
    std::shared_ptr<AccountServiceProtocol> accountService();
    std::shared_ptr<ProductTourStatusServiceProtocol> productTourStatusService();

    /// The tracking and project services' sync requester: the sync engine.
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

    /// The last step before quitting, after tracking has stopped: the sync engine's flush
    /// (closes the running entries, forgets the open one and, signed in, syncs once more), on
    /// an executor of its own so the main loop can stop waiting for it. It reports whether the
    /// running entries could be closed as soon as they are dealt with. Run it once per
    /// process, as the termination coordinator does.
    TerminationCoordinator::Flush terminationFlush();

    /// The panel's view model over the tracking and project services.
    DashboardViewModel& dashboardViewModel();
    /// The sign-in gate's view model; it follows the sign-in status from the first one the
    /// session restore publishes, so build it before `start`.
    LoginGateViewModel& loginGateViewModel();
    SettingsViewModel& settingsViewModel();
    ProductTourViewModel& productTourViewModel();

    /// Starts what runs by itself: network monitoring, then the tracking service with the sync
    /// engine as its requester, its heartbeat and its sleep and wake observers, and last the
    /// session restore on the worker (which publishes signed in or signed out).
    void start();

    /// The last step of the process: stops the timers and monitors, cancels waiting worker
    /// items, asks running ones to stop and joins the worker and the quit flush's executor,
    /// then lets every service go, the last built first. Returns once no thread of ours runs
    /// work any more. A quit flush must have ended by then (the app ends without tearing down
    /// while one runs). Idempotent; no getter afterwards. The view models stay until the
    /// container goes, so that the windows showing them can be torn down first.
    void shutdown();

  private:
    /// The slot's service, built on first use and recorded for the release.
    template <class T, class Build>
    std::shared_ptr<T>& lazy(std::shared_ptr<T>& slot, Build&& build);
    /// The slot's view model, built on first use and recorded for the release.
    template <class T, class Build>
    T& lazyViewModel(std::unique_ptr<T>& slot, Build&& build);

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
    std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository_;
    std::shared_ptr<SyncStateRepositoryProtocol> syncStateRepository_;
    std::shared_ptr<ProductTourStatusRepositoryProtocol> productTourStatusRepository_;
    bool backendClientBuilt_ = false;
    std::shared_ptr<HttpTransport> httpTransport_;
    std::shared_ptr<SupabaseClient> backendClient_;
    /// Runs the session refreshes the auto-refresh hands over; idle, it does not wake.
    std::shared_ptr<SerialWorkQueue> authRefreshWorker_;
    std::shared_ptr<CurrentValueSubject<AuthStatus>> authStatusSubject_;
    std::shared_ptr<AuthServiceProtocol> authService_;
    bool remoteStoresBuilt_ = false;
    std::shared_ptr<RemoteProjectStoreProtocol> remoteProjectStore_;
    std::shared_ptr<RemoteTimeEntryStoreProtocol> remoteTimeEntryStore_;
    std::shared_ptr<RemoteWorkspaceStoreProtocol> remoteWorkspaceStore_;
    std::shared_ptr<SyncEngine> syncEngine_;
    std::shared_ptr<AccountServiceProtocol> accountService_;
    std::shared_ptr<ProductTourStatusServiceProtocol> productTourStatusService_;
    /// Runs the quit flush; joined at shutdown.
    std::shared_ptr<SerialWorkQueue> flushExecutor_;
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
    /// The services, in the order they were built.
    BuildRecord servicesBuilt_;

    std::unique_ptr<LoginGateViewModel> loginGateViewModel_;
    std::unique_ptr<DashboardViewModel> dashboardViewModel_;
    std::unique_ptr<SettingsViewModel> settingsViewModel_;
    std::unique_ptr<ProductTourViewModel> productTourViewModel_;
    /// The view models, in the order they were built.
    BuildRecord viewModelsBuilt_;
    bool shutDown_ = false;
};

}  // namespace quorvel
