/*
 * Builds the app's object graph on demand: each getter fills its own slot through `lazy` and,
 * while doing so, calls the getters of whatever it needs. Asking for one service therefore builds
 * everything below it, down to the platform factories, and later callers share the same instances.
 * The graph must stay free of cycles, and the repositories and use cases depend on all getting the
 * one storage object. `start` sets the app going simply by asking for the tracking service, which
 * sits at the top of the graph.
 */
#include "DependencyContainer.h"

#include "DashboardViewModel.h"
#include "LaunchLanguage.h"
#include "NoSyncRequester.h"
#include "core/ProjectRepository.h"
#include "core/ProjectService.h"
#include "core/SettingsRepository.h"
#include "core/SettingsService.h"
#include "core/TimeEntryRepository.h"
#include "core/TrackingStateRepository.h"
#include "core/WorkTrackingService.h"
#include "core/WorkspaceRepository.h"

namespace quorvel {

namespace {

/// The slot's service, built on first use.
template <class T, class Build>
std::shared_ptr<T>& lazy(std::shared_ptr<T>& slot, Build&& build) {
    // The slot is filled only after `build` returns. If `build` throws, the slot stays empty and
    // the next call tries again; if two getters needed each other, they would recurse without end.
    // The lambdas capture by reference, which is fine because they run here and are not kept.
    if (!slot) {
        slot = build();
    }
    return slot;
}

}  // namespace

// Only stores the factories and the scheduler; no factory is called until a getter asks for its
// product.
DependencyContainer::DependencyContainer(PlatformFactories platform,
                                         std::shared_ptr<MainScheduling> scheduler)
    : platform_(std::move(platform)), scheduler_(std::move(scheduler)) {}

// Members go in reverse order of declaration, so the container lets go of the tracking service
// before the use cases, and of those before the repositories and the storage. Keep that in mind
// when moving a field in the header.
DependencyContainer::~DependencyContainer() = default;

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
    // Builds the logger first if nothing has asked for it yet.
    return lazy(sleepMonitor_, [&] { return platform_.makeSleepMonitor(logger()); });
}

std::shared_ptr<LoginItemManaging> DependencyContainer::loginItemManager() {
    return lazy(loginItemManager_, [&] { return platform_.makeLoginItemManager(logger()); });
}

std::shared_ptr<ScreenLockStatusProviding> DependencyContainer::screenLockStatusProvider() {
    return lazy(screenLockStatusProvider_,
                [&] { return platform_.makeScreenLockStatusProvider(); });
}

std::shared_ptr<TimeEntryRepositoryProtocol> DependencyContainer::timeEntryRepository() {
    // The other repositories take the same `storage()` too, so what one writes is written to the
    // store the others read.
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

std::shared_ptr<SyncRequesting> DependencyContainer::syncRequester() {
    return lazy(syncRequester_, [] { return std::make_shared<NoSyncRequester>(); });
}

std::shared_ptr<ProjectServiceProtocol> DependencyContainer::projectService() {
    return lazy(projectService_, [&] {
        // C++ leaves the order in which function arguments are evaluated open. Each getter may
        // build something, so they are called one by one into locals to fix the order; only the
        // last one stays in the argument list. The other builders below do the same.
        auto repository = projectRepository();
        auto archive = archiveProjectUseCase();
        auto update = updateProjectUseCase();
        auto requester = syncRequester();
        auto log = logger();
        return std::make_shared<ProjectService>(repository, archive, update, requester, log,
                                                trackingStateRepository());
    });
}

std::shared_ptr<SettingsServiceProtocol> DependencyContainer::settingsService() {
    return lazy(settingsService_, [&] {
        auto repository = settingsRepository();
        auto loginItems = loginItemManager();
        return std::make_shared<SettingsService>(repository, loginItems, logger());
    });
}

std::shared_ptr<ProcessTickUseCase> DependencyContainer::processTickUseCase() {
    return lazy(processTickUseCase_, [&] {
        auto entries = timeEntryRepository();
        auto states = trackingStateRepository();
        auto now = clock();
        auto lock = screenLockStatusProvider();
        auto workspaces = workspaceRepository();
        // `storage()` was already built by the repositories above, so of the two getters in this
        // call only `logger()` can still build something.
        return std::make_shared<ProcessTickUseCase>(entries, states, now, lock, workspaces,
                                                    storage(), logger());
    });
}

std::shared_ptr<EnableTrackingUseCase> DependencyContainer::enableTrackingUseCase() {
    return lazy(enableTrackingUseCase_, [&] {
        auto states = trackingStateRepository();
        auto now = clock();
        return std::make_shared<EnableTrackingUseCase>(states, now, storage());
    });
}

std::shared_ptr<EnableAutoLaunchUseCase> DependencyContainer::enableAutoLaunchUseCase() {
    // Reaches further than it looks: the settings service brings in the settings repository and
    // the login item manager.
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
        // The same instance the tracking service gets, so resuming and switching directly go
        // through one use case.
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

std::shared_ptr<CloseRunningEntriesUseCase> DependencyContainer::closeRunningEntriesUseCase() {
    return lazy(closeRunningEntriesUseCase_, [&] {
        auto entries = timeEntryRepository();
        auto states = trackingStateRepository();
        auto now = clock();
        auto log = logger();
        return std::make_shared<CloseRunningEntriesUseCase>(entries, states, now, log, storage());
    });
}

TerminationCoordinator::Flush DependencyContainer::terminationFlush() {
    // The use case is built now, when the flush is requested, and not at quitting time. The
    // closure shares ownership of it and does not touch the container when it runs. `finished` is
    // called on the same thread, once `execute` has returned.
    return [useCase = closeRunningEntriesUseCase()](std::function<void()> finished) {
        useCase->execute(/*clearActiveEntry=*/true);
        finished();
    };
}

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
        // The scheduler was handed in at construction; the other dependencies come from getters
        // and are built here if they do not exist yet.
        deps.scheduler = scheduler_;
        deps.clock = clock();
        return WorkTrackingService::create(std::move(deps));
    });
}

AppLocaleStore& DependencyContainer::appLocaleStoreInstance() {
    // Not done through `lazy`, because this slot is a `unique_ptr`. The stored language is read
    // only on the first call; a later change in storage does not reach the store through here. The
    // reference is valid only as long as the container holds the store.
    if (!appLocaleStore_) {
        appLocaleStore_ = std::make_unique<AppLocaleStore>(storedAppLanguage(*storage()));
    }
    return *appLocaleStore_;
}

std::unique_ptr<DashboardViewModel> DependencyContainer::makeDashboardViewModel() {
    // The view model is not kept: each call makes a new one that the caller owns. The services
    // behind it are shared, and if tracking has not been built yet, this call builds it and so
    // sets it running.
    auto tracking = workTrackingService();
    return std::make_unique<DashboardViewModel>(tracking, projectService());
}

void DependencyContainer::start() {
    // The result can be dropped because the slot keeps the service alive. A second call finds it
    // built and changes nothing.
    workTrackingService();
}

}  // namespace quorvel
