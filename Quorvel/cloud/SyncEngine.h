#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "AuthServiceProtocol.h"
#include "NetworkReachabilityMonitoring.h"
#include "RemoteStores.h"
#include "SerialPipeline.h"
#include "SyncDebouncer.h"
#include "SyncEngineProtocol.h"
#include "SyncRun.h"
#include "core/CloseRunningEntriesUseCase.h"
#include "core/MainScheduling.h"
#include "core/WorkExecuting.h"

namespace quorvel {

/// Keeps the local records and the backend in step while the user is signed in: runs on
/// request (debounced by 0.5 s), when the network returns, every 60 s and on sign-in, one at a
/// time; closes running entries and syncs once more at quit and at sign-out; wipes the local
/// copies of cloud data when a session ends or another user signs in.
///
/// Thread contract: built and started on the main thread (its 60 s timer runs there). Runs and
/// flushes execute on the worker executor or the caller's worker, inside the pipeline; the
/// triggers only post work, except the wipe of an ended session, which runs on the thread that
/// publishes the auth status, under the record lock. Statuses are published on the worker that
/// runs the sync, with no lock held.
class SyncEngine final : public SyncEngineProtocol,
                         public std::enable_shared_from_this<SyncEngine> {
  public:
    struct Dependencies {
        SyncLocalRecords local;
        std::shared_ptr<RemoteTimeEntryStoreProtocol> remoteTimeEntryStore;  // none: no cloud
        std::shared_ptr<RemoteProjectStoreProtocol> remoteProjectStore;      // none: no cloud
        std::shared_ptr<RemoteWorkspaceStoreProtocol> remoteWorkspaceStore;  // none: no cloud
        std::shared_ptr<AuthServiceProtocol> authService;
        std::shared_ptr<NetworkReachabilityMonitoring> networkReachability;
        std::shared_ptr<AppLogging> logger;
        std::shared_ptr<CloseRunningEntriesUseCase> closeRunningEntries;
        std::shared_ptr<MainScheduling> mainScheduler;
        std::shared_ptr<WorkExecuting> executor;
    };

    static constexpr std::chrono::nanoseconds kSyncDebounce{500'000'000};
    static constexpr double kTimerIntervalSeconds = 60.0;

    /// Builds the engine and subscribes its triggers; the first timer firing comes 60 s later.
    static std::shared_ptr<SyncEngine> create(Dependencies dependencies);
    ~SyncEngine() override;

    void requestSync() override;
    [[nodiscard]] Subscription subscribeStatus(
        std::function<void(const SyncStatus&)> receive) override;
    SyncStatus status() const override { return statusSubject_.value(); }
    void syncSerialized(std::stop_token stop = {}) override;
    void flushForTermination(std::stop_token stop = {}) override;
    std::optional<bool> signOutFlushing(std::stop_token stop = {}) override;
    std::optional<bool> accountDeletedFlushing(std::stop_token stop = {}) override;

    /// One run: the gate (online, signed in, remote stores present), then the four phases.
    /// True when all four succeeded. Call only while holding the pipeline.
    bool performSync();
    /// Removes the local copies of cloud data: every time-entry day record, the project and
    /// recent-project lists, the workspace list; the tracking state returns to the work-time
    /// project with no open entry. Never throws.
    void clearLocalCloudData();

  private:
    explicit SyncEngine(Dependencies dependencies);
    void start();
    void handleReachabilityRestored();
    void handleTimerFired();
    void handleAuthStatus(const AuthStatus& status);
    /// Clears projects, recents, workspaces and the tracking state's cloud fields; with
    /// `timeEntriesToo` the day records as well. Ends every run of the old session.
    void wipeLocalCloudData(bool timeEntriesToo);
    void postSerializedSync();
    /// Whether there is a backend to sync with (a build configured for the cloud).
    bool hasBackend() const;

    Dependencies d_;
    CurrentValueSubject<SyncStatus> statusSubject_{SyncStatus::idle()};
    SyncDebouncer syncDebouncer_;
    SerialPipeline pipeline_;
    std::unique_ptr<ScheduledTimer> timer_;
    Subscription reachabilitySubscription_;
    Subscription authSubscription_;
    std::atomic<bool> isPerformingExplicitLogout_{false};
    /// Moves on with every wipe; a run checks it before each batch of local writes.
    std::atomic<std::uint64_t> sessionEpoch_{0};

    // The auth trigger's view of the statuses delivered so far (deliveries never overlap).
    std::mutex authTriggerMutex_;
    bool authSeenFirst_ = false;
    std::optional<AuthStatus> lastAuthStatus_;
    bool reachabilitySeenFirst_ = false;
    std::optional<bool> lastOnline_;
};

}  // namespace quorvel
