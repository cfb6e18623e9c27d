#include "SyncEngine.h"

#include "core/Project.h"
#include "core/UserMessage.h"

namespace quorvel {

std::shared_ptr<SyncEngine> SyncEngine::create(Dependencies dependencies) {
    std::shared_ptr<SyncEngine> engine(new SyncEngine(std::move(dependencies)));
    engine->start();
    return engine;
}

SyncEngine::SyncEngine(Dependencies dependencies)
    : d_(std::move(dependencies)), syncDebouncer_(d_.executor) {}

SyncEngine::~SyncEngine() {
    if (timer_)
        timer_->invalidate();
    syncDebouncer_.cancel();
}

void SyncEngine::start() {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    reachabilitySubscription_ =
        d_.networkReachability->subscribeIsOnline([weak](const bool& online) {
            if (auto engine = weak.lock()) {
                std::unique_lock lock(engine->authTriggerMutex_);
                // The flag a new subscriber receives at once is not a change; nor is a repeat.
                const bool first = !engine->reachabilitySeenFirst_;
                engine->reachabilitySeenFirst_ = true;
                const bool changed = !engine->lastOnline_ || *engine->lastOnline_ != online;
                engine->lastOnline_ = online;
                lock.unlock();
                if (!first && changed && online)
                    engine->handleReachabilityRestored();
            }
        });
    authSubscription_ = d_.authService->subscribeAuthStatus([weak](const AuthStatus& status) {
        if (auto engine = weak.lock())
            engine->handleAuthStatus(status);
    });
    timer_ = d_.mainScheduler->scheduleRepeating(MainScheduling::Duration{kTimerIntervalSeconds},
                                                 [weak] {
                                                     if (auto engine = weak.lock())
                                                         engine->handleTimerFired();
                                                 });
}

void SyncEngine::handleAuthStatus(const AuthStatus& status) {
    std::unique_lock lock(authTriggerMutex_);
    const bool first = !authSeenFirst_;
    authSeenFirst_ = true;
    const std::optional<AuthStatus> previous = lastAuthStatus_;
    lastAuthStatus_ = status;
    lock.unlock();
    if (first || (previous && *previous == status))
        return;

    const bool wasSignedIn = previous && previous->isSignedIn();
    if (status.isSignedIn()) {
        // Another user straight after the first: the first user's copies must never be pushed
        // under the second account or mixed with its rows.
        if (wasSignedIn && previous->userId() != status.userId())
            clearLocalCloudData();
        requestSync();
    } else if (status.kind() == AuthStatus::Kind::signedOut && wasSignedIn &&
               !isPerformingExplicitLogout_.load()) {
        clearLocalCloudData();
    }
}

void SyncEngine::handleReachabilityRestored() {
    postSerializedSync();
}

void SyncEngine::handleTimerFired() {
    postSerializedSync();
}

void SyncEngine::postSerializedSync() {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    d_.executor->post([weak, stop = d_.executor->stopToken()] {
        if (auto engine = weak.lock())
            engine->syncSerialized(stop);
    });
}

void SyncEngine::requestSync() {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    syncDebouncer_.schedule(kSyncDebounce, [weak](std::stop_token stop) {
        if (auto engine = weak.lock())
            engine->syncSerialized(stop);
    });
}

Subscription SyncEngine::subscribeStatus(std::function<void(const SyncStatus&)> receive) {
    return statusSubject_.subscribe(std::move(receive));
}

void SyncEngine::syncSerialized(std::stop_token stop) {
    try {
        pipeline_.acquire(stop);
    } catch (const PipelineWaitCancelled&) {
        return;
    }
    performSync();
    pipeline_.release();
}

bool SyncEngine::performSync() {
    if (!d_.networkReachability->isOnline())
        return false;
    const AuthStatus auth = d_.authService->authStatus();
    if (!auth.isSignedIn())
        return false;
    if (!d_.remoteProjectStore || !d_.remoteTimeEntryStore || !d_.remoteWorkspaceStore) {
        return false;
    }
    const std::uint64_t epoch = sessionEpoch_.load();
    statusSubject_.send(SyncStatus::syncing());
    try {
        SyncRun run(d_.local, *auth.userId(),
                    [this, epoch] { return sessionEpoch_.load() == epoch; });
        run.syncWorkspacesPhase(*d_.remoteWorkspaceStore);
        run.syncProjectsPhase(*d_.remoteProjectStore);
        run.syncTimeEntriesPhase(*d_.remoteTimeEntryStore);
        run.purgeTombstonesPhase(*d_.remoteTimeEntryStore);
        run.reportRejectedRows();
        const Date now = d_.local.clock->now();
        {
            auto lock = d_.local.recordLock->lockRecords();
            SyncState state = d_.local.syncStateRepository->load();
            state.lastSuccessfulSyncAt = now;
            d_.local.syncStateRepository->save(state);
        }
        statusSubject_.send(SyncStatus::succeeded(now));
        return true;
    } catch (const SyncSessionEndedError&) {
        // The session this run began for is gone and its records were wiped on purpose; the
        // status of the new session comes from its own run.
        return false;
    } catch (const std::exception& error) {
        d_.logger->error("SyncEngine: Sync fehlgeschlagen: " +
                         errorDescription(std::current_exception()));
        statusSubject_.send(SyncStatus::failed(userMessage(error)));
        return false;
    }
}

void SyncEngine::flushForTermination(std::stop_token stop) {
    try {
        pipeline_.acquire(stop);
    } catch (const PipelineWaitCancelled&) {
        return;
    }
    d_.closeRunningEntries->execute(true);
    if (d_.authService->authStatus().isSignedIn())
        performSync();
    pipeline_.release();
}

std::optional<bool> SyncEngine::signOutFlushing(std::stop_token stop) {
    try {
        pipeline_.acquire(stop);
    } catch (const PipelineWaitCancelled&) {
        return std::nullopt;
    }
    isPerformingExplicitLogout_ = true;
    bool lastSyncFailed = false;
    if (d_.authService->authStatus().isSignedIn()) {
        d_.closeRunningEntries->execute(false);
        lastSyncFailed = !performSync();
    }
    clearLocalCloudData();
    try {
        d_.authService->signOut();
    } catch (const std::exception&) {
        // The local copies are gone already; a failed backend sign-out changes nothing here.
    }
    isPerformingExplicitLogout_ = false;
    pipeline_.release();
    return lastSyncFailed;
}

std::optional<bool> SyncEngine::accountDeletedFlushing(std::stop_token stop) {
    try {
        pipeline_.acquire(stop);
    } catch (const PipelineWaitCancelled&) {
        return std::nullopt;
    }
    isPerformingExplicitLogout_ = true;
    d_.closeRunningEntries->execute(false);
    wipeLocalCloudData(false);
    try {
        d_.authService->signOut();
    } catch (const std::exception&) {
        // The account is gone; the session is removed here whatever the backend answers.
    }
    isPerformingExplicitLogout_ = false;
    pipeline_.release();
    return false;
}

void SyncEngine::clearLocalCloudData() {
    wipeLocalCloudData(true);
}

void SyncEngine::wipeLocalCloudData(bool timeEntriesToo) {
    auto lock = d_.local.recordLock->lockRecords();
    // Any run of the ended session stops before its next local write.
    ++sessionEpoch_;
    try {
        if (timeEntriesToo)
            d_.local.timeEntryRepository->removeAll();
        d_.local.projectRepository->clear();
        d_.local.workspaceRepository->clear();
    } catch (const std::exception& error) {
        d_.logger->error("SyncEngine: Lokale Cloud-Daten konnten nicht gelöscht werden: " +
                         errorDescription(std::current_exception()));
    }
    TrackingState state;
    try {
        state = d_.local.trackingStateRepository->load();
    } catch (const std::exception&) {
        return;
    }
    state.activeProjectId = Project::workTimeProjectId;
    state.activeEntryId.reset();
    state.activeEntryDay.reset();
    state.lastActiveProjectIdBeforePause.reset();
    state.activeWorkspaceId.reset();
    try {
        d_.local.trackingStateRepository->save(state);
    } catch (const std::exception&) {
        // Dropped: the next tick repairs what the state still points at.
    }
}

}  // namespace quorvel
