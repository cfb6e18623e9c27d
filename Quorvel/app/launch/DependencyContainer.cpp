/*
 * Builds the app's object graph on demand and takes it apart in order. Getters fill their slot on
 * first use and call the getters of their dependencies on the way, so control runs from the view
 * models and the tracking service down to one shared storage, clock and logger. Two records note
 * the build order, one for services and one for view models. start() sets the background work
 * going; shutdown() stops it step by step before it releases the services, and the destructor then
 * releases the view models. Without cloud settings the backend client and remote stores are null.
 */
#include "app/launch/DependencyContainer.h"

#include "app/languages/LaunchLanguage.h"
#include "cloud/KeychainAuthStorage.h"
#include "cloud/SupabaseAccountService.h"
#include "cloud/SupabaseAuthService.h"
#include "cloud/SupabaseProjectStore.h"
#include "cloud/SupabaseTimeEntryStore.h"
#include "cloud/SupabaseWorkspaceStore.h"
#include "core/services/ProjectService.h"
#include "core/services/SettingsService.h"
#include "core/services/WorkTrackingService.h"
#include "core/storage/CloudDataOwnerRepository.h"
#include "core/storage/DeviceEntryRepository.h"
#include "core/storage/ProductTourStatusRepository.h"
#include "core/storage/ProjectRepository.h"
#include "core/storage/SettingsRepository.h"
#include "core/storage/SyncStateRepository.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "core/usecases/EndLeftRunningEntryUseCase.h"
#include "viewmodels/DashboardViewModel.h"
#include "viewmodels/LoginGateViewModel.h"
#include "viewmodels/ProductTourViewModel.h"
#include "viewmodels/SettingsViewModel.h"

namespace quorvel {

// Returns the slot, filling it on the first call. The slot stays empty while `build` runs, so two
// getters that need each other would recurse without end. A null result is not recorded, and the
// next call builds again; where null is a lasting answer, as for the backend client, a flag is
// used instead. Example: sleepMonitor() calls logger() while building, so the logger is recorded
// first and the monitor is released before it.
template <class T, class Build>
std::shared_ptr<T>& DependencyContainer::lazy(std::shared_ptr<T>& slot, Build&& build) {
    if (!slot) {
        // Recorded once built: what its building built is recorded before it.
        slot = build();
        if (slot) {
            servicesBuilt_.record(slot);
        }
    }
    return slot;
}

// Works like lazy(), but records into viewModelsBuilt_, which shutdown() leaves alone. `build`
// must not return null, because the slot is dereferenced without a test.
template <class T, class Build>
T& DependencyContainer::lazyViewModel(std::unique_ptr<T>& slot, Build&& build) {
    if (!slot) {
        slot = build();
        viewModelsBuilt_.record(slot);
    }
    return *slot;
}

DependencyContainer::DependencyContainer(PlatformFactories platform,
                                         std::shared_ptr<MainScheduling> scheduler)
    : platform_(std::move(platform)), scheduler_(std::move(scheduler)) {}

DependencyContainer::~DependencyContainer() {
    // Does nothing if the owner has already called it.
    shutdown();
    viewModelsBuilt_.releaseAll();
}

// The repositories and the `recordLock` of the sync engine and use cases are this one object; a
// second storage would break that identity. Unlike the makers of the transport and the URL opener,
// this one is called without a test and has to be set.
std::shared_ptr<KeyValueStorageProtocol> DependencyContainer::storage() {
    return lazy(storage_, [&] { return platform_.makeStorage(); });
}

std::shared_ptr<ClockProviding> DependencyContainer::clock() {
    return lazy(clock_, [&] { return platform_.makeClock(); });
}

std::shared_ptr<AppLogging> DependencyContainer::logger() {
    return lazy(logger_, [&] { return platform_.makeLogger(); });
}

std::shared_ptr<SleepMonitoring> DependencyContainer::sleepMonitor() {
    return lazy(sleepMonitor_, [&] { return platform_.makeSleepMonitor(logger()); });
}

std::shared_ptr<LoginItemManaging> DependencyContainer::loginItemManager() {
    return lazy(loginItemManager_, [&] { return platform_.makeLoginItemManager(logger()); });
}

std::shared_ptr<ScreenLockStatusProviding> DependencyContainer::screenLockStatusProvider() {
    return lazy(screenLockStatusProvider_,
                [&] { return platform_.makeScreenLockStatusProvider(); });
}

std::shared_ptr<NetworkReachabilityMonitoring> DependencyContainer::networkReachability() {
    return lazy(networkReachability_, [&] { return platform_.makeNetworkReachability(logger()); });
}

std::shared_ptr<KeychainServicing> DependencyContainer::keychainService() {
    return lazy(keychainService_, [&] { return platform_.makeKeychainService(logger()); });
}

// One queue for the sync engine, the session restore and the work of several view models, so their
// jobs share a single line.
std::shared_ptr<WorkExecuting> DependencyContainer::workExecutor() {
    return lazy(workQueue_, [] { return std::make_shared<SerialWorkQueue>(); });
}

std::shared_ptr<TimeEntryRepositoryProtocol> DependencyContainer::timeEntryRepository() {
    return lazy(timeEntryRepository_,
                [&] { return std::make_shared<TimeEntryRepository>(storage()); });
}

std::shared_ptr<ProjectRepositoryProtocol> DependencyContainer::projectRepository() {
    return lazy(projectRepository_, [&] { return std::make_shared<ProjectRepository>(storage()); });
}

std::shared_ptr<WorkspaceRepositoryProtocol> DependencyContainer::workspaceRepository() {
    return lazy(workspaceRepository_,
                [&] { return std::make_shared<WorkspaceRepository>(storage()); });
}

std::shared_ptr<SettingsRepositoryProtocol> DependencyContainer::settingsRepository() {
    return lazy(settingsRepository_,
                [&] { return std::make_shared<SettingsRepository>(storage()); });
}

std::shared_ptr<TrackingStateRepositoryProtocol> DependencyContainer::trackingStateRepository() {
    return lazy(trackingStateRepository_,
                [&] { return std::make_shared<TrackingStateRepository>(storage()); });
}

std::shared_ptr<DeviceEntryRepositoryProtocol> DependencyContainer::deviceEntryRepository() {
    return lazy(deviceEntryRepository_,
                [&] { return std::make_shared<DeviceEntryRepository>(storage()); });
}

std::shared_ptr<SyncStateRepositoryProtocol> DependencyContainer::syncStateRepository() {
    return lazy(syncStateRepository_,
                [&] { return std::make_shared<SyncStateRepository>(storage()); });
}

std::shared_ptr<ProductTourStatusRepositoryProtocol>
DependencyContainer::productTourStatusRepository() {
    return lazy(productTourStatusRepository_,
                [&] { return std::make_shared<ProductTourStatusRepository>(storage()); });
}

// True only when both values are present. A platform without a lookup function gives false. The
// services and view models that take the result get it as it was when they were built.
bool DependencyContainer::isCloudConfigured() {
    if (!platform_.bundleValue) {
        return false;
    }
    return platform_.bundleValue("SUPABASE_URL") &&
           platform_.bundleValue("SUPABASE_PUBLISHABLE_KEY");
}

// Null is a lasting answer here: without cloud settings or a transport maker there is no client.
// The flag, not the pointer, tells that the choice has been made, so it is not repeated on each
// call. shutdown() does not reset it, so afterwards this returns null instead of building a second
// client.
std::shared_ptr<SupabaseClient> DependencyContainer::backendClient() {
    if (!backendClientBuilt_) {
        backendClientBuilt_ = true;
        if (isCloudConfigured() && platform_.makeHttpTransport) {
            httpTransport_ = platform_.makeHttpTransport();
            // Recorded ahead of the client, so that in reverse order the client goes first and its
            // transport after it.
            servicesBuilt_.record(httpTransport_);
            backendClient_ = makeSupabaseClient(
                platform_.bundleValue, std::make_shared<KeychainAuthStorage>(keychainService()),
                httpTransport_, clock());
            servicesBuilt_.record(backendClient_);
        }
    }
    return backendClient_;
}

// Starts as loading, the state that holds until the session restore publishes signed in or signed
// out.
std::shared_ptr<CurrentValueSubject<AuthStatus>> DependencyContainer::authStatusSubject() {
    return lazy(authStatusSubject_, [] {
        return std::make_shared<CurrentValueSubject<AuthStatus>>(AuthStatus::loading());
    });
}

std::shared_ptr<AuthServiceProtocol> DependencyContainer::authService() {
    return lazy(authService_, [&] {
        auto subject = authStatusSubject();
        // May be null: the auth service is built with or without a backend, unlike the remote
        // stores.
        auto client = backendClient();
        return std::make_shared<SupabaseAuthService>(subject, client, logger());
    });
}

// Builds all three remote stores in one go and returns the project store; the two getters below
// call it for that effect and then read their own slot. Without a client all three stay null, and
// the flag keeps that answer.
std::shared_ptr<RemoteProjectStoreProtocol> DependencyContainer::remoteProjectStore() {
    if (!remoteStoresBuilt_) {
        remoteStoresBuilt_ = true;
        if (auto client = backendClient()) {
            remoteProjectStore_ = std::make_shared<SupabaseProjectStore>(client, logger());
            remoteTimeEntryStore_ = std::make_shared<SupabaseTimeEntryStore>(client, logger());
            remoteWorkspaceStore_ = std::make_shared<SupabaseWorkspaceStore>(client, logger());
            servicesBuilt_.record(remoteProjectStore_);
            servicesBuilt_.record(remoteTimeEntryStore_);
            servicesBuilt_.record(remoteWorkspaceStore_);
        }
    }
    return remoteProjectStore_;
}

std::shared_ptr<RemoteTimeEntryStoreProtocol> DependencyContainer::remoteTimeEntryStore() {
    remoteProjectStore();
    return remoteTimeEntryStore_;
}

std::shared_ptr<RemoteWorkspaceStoreProtocol> DependencyContainer::remoteWorkspaceStore() {
    remoteProjectStore();
    return remoteWorkspaceStore_;
}

// Building the engine also builds the repositories, remote stores, auth service, reachability and
// work queue it is given. None of their getters may lead back here, as syncEngine_ stays empty
// until create() returns; projectService(), for one, needs the engine and so cannot be among them.
std::shared_ptr<SyncEngineProtocol> DependencyContainer::syncEngine() {
    if (!syncEngine_) {
        // Has no slot and no record: once this function ends, only what was handed to the engine
        // can keep it alive.
        auto endLeftRunningEntry = std::make_shared<EndLeftRunningEntryUseCase>(
            timeEntryRepository(), trackingStateRepository(), deviceEntryRepository(),
            workspaceRepository(), clock(), storage());
        SyncLocalRecords local{.timeEntryRepository = timeEntryRepository(),
                               .projectRepository = projectRepository(),
                               .workspaceRepository = workspaceRepository(),
                               .trackingStateRepository = trackingStateRepository(),
                               .syncStateRepository = syncStateRepository(),
                               .recordLock = storage(),
                               .clock = clock(),
                               .endLeftRunningEntry = endLeftRunningEntry};
        auto owner = std::make_shared<CloudDataOwnerRepository>(storage());
        syncEngine_ = SyncEngine::create({.local = local,
                                          .cloudDataOwner = owner,
                                          .remoteTimeEntryStore = remoteTimeEntryStore(),
                                          .remoteProjectStore = remoteProjectStore(),
                                          .remoteWorkspaceStore = remoteWorkspaceStore(),
                                          .authService = authService(),
                                          .networkReachability = networkReachability(),
                                          .logger = logger(),
                                          .closeRunningEntries = closeRunningEntriesUseCase(),
                                          .mainScheduler = scheduler_,
                                          .executor = workExecutor()});
        servicesBuilt_.record(syncEngine_);
    }
    return syncEngine_;
}

std::shared_ptr<AccountServiceProtocol> DependencyContainer::accountService() {
    return lazy(accountService_, [&] {
        auto client = backendClient();
        return std::make_shared<SupabaseAccountService>(client, logger());
    });
}

std::shared_ptr<ProductTourStatusServiceProtocol> DependencyContainer::productTourStatusService() {
    return lazy(productTourStatusService_, [&] {
        ProductTourStatusService::Dependencies deps{
            .authService = authService(),
            .localRepository = productTourStatusRepository(),
            .isCloudConfigured = isCloudConfigured(),
            .clock = clock(),
            .logger = logger()};
        return std::make_shared<ProductTourStatusService>(std::move(deps));
    });
}

// The engine under another interface, not a second object. This slot shares ownership, so the
// engine lives at least until both are empty; it is recorded later and therefore emptied first.
std::shared_ptr<SyncRequesting> DependencyContainer::syncRequester() {
    return lazy(syncRequester_,
                [&] { return std::static_pointer_cast<SyncRequesting>(syncEngine()); });
}

// Asking for the project service also builds the sync engine, through syncRequester(), with the
// auth service and remote stores beneath it.
std::shared_ptr<ProjectServiceProtocol> DependencyContainer::projectService() {
    return lazy(projectService_, [&] {
        return std::make_shared<ProjectService>(
            ProjectService::Dependencies{.repository = projectRepository(),
                                         .archiveProjectUseCase = archiveProjectUseCase(),
                                         .updateProjectUseCase = updateProjectUseCase(),
                                         .syncRequester = syncRequester(),
                                         .logger = logger(),
                                         .trackingStateRepository = trackingStateRepository()});
    });
}

std::shared_ptr<SettingsServiceProtocol> DependencyContainer::settingsService() {
    return lazy(settingsService_, [&] {
        // The order among dependencies is free. C++ leaves the order of argument evaluation open,
        // but whatever is built in here is recorded before the service that uses it.
        auto repository = settingsRepository();
        auto loginItems = loginItemManager();
        return std::make_shared<SettingsService>(repository, loginItems, logger());
    });
}

std::shared_ptr<ProcessTickUseCase> DependencyContainer::processTickUseCase() {
    return lazy(processTickUseCase_, [&] {
        return std::make_shared<ProcessTickUseCase>(
            ProcessTickUseCase::Dependencies{.timeEntryRepository = timeEntryRepository(),
                                             .stateRepository = trackingStateRepository(),
                                             .clock = clock(),
                                             .screenLockStatusProvider = screenLockStatusProvider(),
                                             .workspaceRepository = workspaceRepository(),
                                             .deviceEntryRepository = deviceEntryRepository(),
                                             .recordLock = storage(),
                                             .logger = logger()});
    });
}

std::shared_ptr<EnableTrackingUseCase> DependencyContainer::enableTrackingUseCase() {
    return lazy(enableTrackingUseCase_, [&] {
        auto states = trackingStateRepository();
        auto now = clock();
        return std::make_shared<EnableTrackingUseCase>(states, now, storage());
    });
}

// Goes through the settings service, not the repository, and so also brings in the login item
// manager.
std::shared_ptr<EnableAutoLaunchUseCase> DependencyContainer::enableAutoLaunchUseCase() {
    return lazy(enableAutoLaunchUseCase_,
                [&] { return std::make_shared<EnableAutoLaunchUseCase>(settingsService()); });
}

std::shared_ptr<SwitchProjectUseCase> DependencyContainer::switchProjectUseCase() {
    return lazy(switchProjectUseCase_, [&] {
        auto entries = timeEntryRepository();
        auto states = trackingStateRepository();
        auto projects = projectRepository();
        auto now = clock();
        return std::make_shared<SwitchProjectUseCase>(entries, states, projects, now, storage());
    });
}

std::shared_ptr<ResumeFromPauseUseCase> DependencyContainer::resumeFromPauseUseCase() {
    return lazy(resumeFromPauseUseCase_, [&] {
        auto states = trackingStateRepository();
        auto projects = projectRepository();
        // The instance that switchProjectUseCase() gives everyone, holding the same storage() that
        // is passed on below.
        auto switchProject = switchProjectUseCase();
        return std::make_shared<ResumeFromPauseUseCase>(states, projects, switchProject, storage());
    });
}

std::shared_ptr<CreateProjectUseCase> DependencyContainer::createProjectUseCase() {
    return lazy(createProjectUseCase_, [&] {
        auto projects = projectRepository();
        auto states = trackingStateRepository();
        auto now = clock();
        return std::make_shared<CreateProjectUseCase>(projects, states, now, storage());
    });
}

std::shared_ptr<ArchiveProjectUseCase> DependencyContainer::archiveProjectUseCase() {
    return lazy(archiveProjectUseCase_, [&] {
        auto projects = projectRepository();
        auto now = clock();
        return std::make_shared<ArchiveProjectUseCase>(projects, now, storage());
    });
}

std::shared_ptr<UpdateProjectUseCase> DependencyContainer::updateProjectUseCase() {
    return lazy(updateProjectUseCase_, [&] {
        auto projects = projectRepository();
        auto now = clock();
        return std::make_shared<UpdateProjectUseCase>(projects, now, storage());
    });
}

// The sync engine and terminationFlush() share this one instance.
std::shared_ptr<CloseRunningEntriesUseCase> DependencyContainer::closeRunningEntriesUseCase() {
    return lazy(closeRunningEntriesUseCase_, [&] {
        auto entries = timeEntryRepository();
        auto states = trackingStateRepository();
        auto now = clock();
        auto log = logger();
        return std::make_shared<CloseRunningEntriesUseCase>(
            entries, states, deviceEntryRepository(), workspaceRepository(), now, log, storage());
    });
}

// The use case and the engine are built when this is called, not at quit, and the returned
// function holds shared pointers to both. It holds the container as a plain pointer, so it must
// run before the container is destroyed, and before shutdown(), which ends the executor and
// empties its slot. Running it only posts the job; the outcome comes through `report` from the
// executor, first closed() with the use case's result, then ended().
TerminationCoordinator::Flush DependencyContainer::terminationFlush() {
    return [this, close = closeRunningEntriesUseCase(),
            engine = syncEngine()](TerminationCoordinator::FlushReport report) {
        // Made only when a flush is asked for. lazy() writes to the build record, so the function
        // has to be called on the container's thread.
        lazy(flushExecutor_, [] { return std::make_shared<SerialWorkQueue>(); });
        flushExecutor_->post([close, engine, report = std::move(report)] {
            // Closed first, outside the sync pipeline: a run stalled on the network must not
            // keep the running entry open past the quit. The engine's flush then finds nothing
            // left to close and, signed in, syncs once more.
            report.closed(close->execute(/*clearActiveEntry=*/true));
            engine->flushForTermination();
            // Reported only after both steps, as shutdown() counts on the flush being over.
            report.ended();
        });
    };
}

// The use cases, the sleep monitor and, through syncRequester(), the sync engine are built along
// with this service, a side effect start() relies on. Recorded after all of them, it is released
// before them.
std::shared_ptr<WorkTrackingServiceProtocol> DependencyContainer::workTrackingService() {
    return lazy(workTrackingService_, [&]() -> std::shared_ptr<WorkTrackingServiceProtocol> {
        WorkTrackingService::Dependencies deps;
        deps.sleepMonitor = sleepMonitor();
        deps.logger = logger();
        deps.processTickUseCase = processTickUseCase();
        deps.enableTrackingUseCase = enableTrackingUseCase();
        deps.enableAutoLaunchUseCase = enableAutoLaunchUseCase();
        deps.switchProjectUseCase = switchProjectUseCase();
        deps.resumeFromPauseUseCase = resumeFromPauseUseCase();
        deps.createProjectUseCase = createProjectUseCase();
        deps.syncRequester = syncRequester();
        deps.scheduler = scheduler_;
        deps.clock = clock();
        return WorkTrackingService::create(std::move(deps));
    });
}

// Reads the stored language once, on the first call; later choices reach the store through
// apply(). lazy() takes shared pointers only, so its steps are written out. The store counts as a
// service and is released by shutdown().
AppLocaleStore& DependencyContainer::appLocaleStoreInstance() {
    if (!appLocaleStore_) {
        appLocaleStore_ = std::make_unique<AppLocaleStore>(storedAppLanguage(*storage()));
        servicesBuilt_.record(appLocaleStore_);
    }
    return *appLocaleStore_;
}

DashboardViewModel& DependencyContainer::dashboardViewModel() {
    return lazyViewModel(dashboardViewModel_, [&] {
        auto tracking = workTrackingService();
        return std::make_unique<DashboardViewModel>(tracking, projectService());
    });
}

LoginGateViewModel& DependencyContainer::loginGateViewModel() {
    return lazyViewModel(loginGateViewModel_, [&] {
        // The URL opener has no slot and is optional: a platform without a maker leaves it null.
        return std::make_unique<LoginGateViewModel>(LoginGateViewModel::Dependencies{
            .authService = authService(),
            .isCloudConfigured = isCloudConfigured(),
            .worker = workExecutor(),
            .urlOpener = platform_.makeUrlOpener ? platform_.makeUrlOpener() : nullptr,
            .logger = logger(),
            .readConfig = {},
            .now = {}});
    });
}

SettingsViewModel& DependencyContainer::settingsViewModel() {
    return lazyViewModel(settingsViewModel_, [&] {
        // Also builds the locale store and the sync engine if nothing has asked for them yet.
        return std::make_unique<SettingsViewModel>(
            SettingsViewModel::Dependencies{.settingsService = settingsService(),
                                            .authService = authService(),
                                            .syncEngine = syncEngine(),
                                            .accountService = accountService(),
                                            .appLocaleService = &appLocaleStoreInstance(),
                                            .worker = workExecutor(),
                                            .isCloudConfigured = isCloudConfigured(),
                                            .networkReachability = networkReachability()});
    });
}

ProductTourViewModel& DependencyContainer::productTourViewModel() {
    return lazyViewModel(productTourViewModel_, [&] {
        return std::make_unique<ProductTourViewModel>(
            ProductTourViewModel::Dependencies{.statusService = productTourStatusService(),
                                               .worker = workExecutor(),
                                               .isCloudConfigured = isCloudConfigured()});
    });
}

// To be called once and before shutdown(): a second call would replace authRefreshWorker_, and
// shutdown() stops only the one in the slot. The tracking service is fetched just to be built; the
// sync engine comes with it and so exists before the restore is posted.
void DependencyContainer::start() {
    networkReachability()->startMonitoring();
    workTrackingService();
    if (auto client = backendClient()) {
        // A queue of its own, so an auth refresh need not wait behind jobs on workExecutor(). It
        // is not recorded; shutdown() stops it, and the slot keeps it until the container goes.
        authRefreshWorker_ = std::make_shared<SerialWorkQueue>();
        client->auth().startAutoRefresh(*scheduler_, authRefreshWorker_);
    }
    // Last: the restore publishes signed in or signed out, which the sync engine follows.
    workExecutor()->post([auth = authService()] { auth->restoreSession(); });
}

// Tests the slots instead of calling the getters, which would build a missing service only to stop
// it. The order is triggers first, then requests, then worker threads, then the objects
// themselves. Getters are not to be used afterwards: an emptied slot would be filled anew, and
// another shutdown() returns at once without releasing it.
void DependencyContainer::shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // Nothing new starts: no tick, no sleep or wake handling, no reachability trigger.
    if (workTrackingService_) {
        workTrackingService_->stopForTermination();
    }
    if (networkReachability_) {
        networkReachability_->stopMonitoring();
    }
    if (backendClient_) {
        backendClient_->auth().stopAutoRefresh();
    }
    // A request stalled on the network ends now instead of at its time-out.
    if (httpTransport_) {
        // Has to come before the queues are shut down: that joins their threads, and a job waiting
        // on a request would hold it up.
        httpTransport_->abortAll();
    }
    // A refresh under way ends with the aborted request; nothing waiting runs.
    if (authRefreshWorker_) {
        authRefreshWorker_->shutdown();
    }
    // Work in flight sees its stop token and ends early; nothing waiting runs.
    if (workQueue_) {
        workQueue_->shutdown();
    }
    // The quit flush has ended (see the header); this joins its thread.
    if (flushExecutor_) {
        // The slot is filled only if a flush was asked for.
        flushExecutor_->shutdown();
    }
    // Only now may the services go: no thread of ours uses them any more. Dependants first.
    servicesBuilt_.releaseAll();
}

}  // namespace quorvel
