#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "cloud/AuthServiceProtocol.h"
#include "cloud/NetworkReachabilityMonitoring.h"
#include "cloud/RemoteStores.h"
#include "cloud/SerialPipeline.h"
#include "cloud/SyncDebouncer.h"
#include "cloud/SyncEngineProtocol.h"
#include "cloud/SyncRun.h"
#include "core/concurrency/MainScheduling.h"
#include "core/concurrency/WorkExecuting.h"
#include "core/storage/CloudDataOwnerRepositoryProtocol.h"
#include "core/usecases/CloseRunningEntriesUseCase.h"

namespace quorvel {

/// Keeps the local records and the backend in step while the user is signed in: runs on
/// request (debounced by 0.5 s), when the network returns, every 60 s and on sign-in, one at a
/// time; closes running entries and syncs once more at quit and at sign-out. A requested run
/// does not start when a run began after the request (it read the change already), nor when
/// the only local change is the keep-alive of a running entry (its last change moved on,
/// nothing else): the next run carries that, the timer's within 60 s, so that a running entry
/// costs one run a minute, not two. The local copies
/// of cloud data belong to one account at a time: a session that ends without a sign-out
/// keeps them for that account, and another account signing in sets them aside until their
/// own account is back. No run ever pushes records of an account other than its own.
///
/// Thread contract: built and started on the main thread (its 60 s timer runs there). Runs and
/// flushes execute on the worker executor or the caller's worker, inside the pipeline; the
/// triggers only post work (at most one timer or reachability run waits at a time), except
/// the handover of the local data to a newly signed-in account, which runs on the thread that
/// publishes the auth status, under the record lock, and a request's look at the local
/// records for a keep-alive alone, on the requesting thread without the lock. Statuses are
/// published on the worker that runs the sync, with no lock held.
class SyncEngine final : public SyncEngineProtocol,
                         public std::enable_shared_from_this<SyncEngine> {
  public:
    struct Dependencies {
        SyncLocalRecords local;
        /// Which account the local cloud data belongs to; required.
        std::shared_ptr<CloudDataOwnerRepositoryProtocol> cloudDataOwner;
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

    /// One run: the gate (online, signed in, remote stores present, the local cloud data the
    /// signed-in account's), then the four phases. True when all four succeeded. Call only
    /// while holding the pipeline.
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
    /// Makes the account the owner of the local cloud data: another account's running entries
    /// are closed, its records set aside and every run of it ended; this account's records
    /// come back. Throws StorageError.
    void takeOverLocalData(const Uuid& userId);
    /// The tracking state's cloud fields as after a wipe: the work-time project, no open
    /// entry, no pause, no workspace. Failures are dropped.
    void resetTrackingState();
    /// Clears projects, recents, workspaces and the tracking state's cloud fields; with
    /// `timeEntriesToo` the day records as well. Ends every run of the old session.
    void wipeLocalCloudData(bool timeEntriesToo);
    /// Posts a run unless one posted earlier has not started yet.
    void postSerializedSync();
    /// Whether there is a backend to sync with (a build configured for the cloud).
    bool hasBackend() const;
    /// Whether every local change since the last run is the keep-alive of a running entry
    /// (its last change later, nothing else), at least one: such a change waits for the next
    /// run. False whenever that is not known.
    bool onlyKeepAlivesWaiting();
    /// Logs the failure and publishes it with `message` (the error's own user message when
    /// empty). Returns false, the result of a failed run.
    bool reportFailure(const std::exception_ptr& error, const std::string& message = {});

    Dependencies d_;
    CurrentValueSubject<SyncStatus> statusSubject_{SyncStatus::idle()};
    SyncDebouncer syncDebouncer_;
    SerialPipeline pipeline_;
    std::unique_ptr<ScheduledTimer> timer_;
    Subscription reachabilitySubscription_;
    Subscription authSubscription_;
    /// Moves on with every wipe, every ended session and every handover to another account; a
    /// run checks it before each batch of local writes.
    std::atomic<std::uint64_t> sessionEpoch_{0};
    /// A timer or reachability run is posted and has not started: later triggers join it.
    std::atomic<bool> runQueued_{false};
    /// A sign-in asked for the requested run, which then runs whatever changed.
    std::atomic<bool> signInRunWanted_{false};
    /// Requests so far, and how many of them the latest run to start read after: a request
    /// that a run started after has nothing left to run for.
    std::atomic<std::uint64_t> requestsMade_{0};
    std::atomic<std::uint64_t> requestsCarried_{0};

    // The auth trigger's view of the statuses delivered so far (deliveries never overlap).
    std::mutex authTriggerMutex_;
    bool authSeenFirst_ = false;
    std::optional<AuthStatus> lastAuthStatus_;
    bool reachabilitySeenFirst_ = false;
    std::optional<bool> lastOnline_;
};

}  // namespace quorvel
