#include "cloud/SyncEngine.h"

#include "core/messages/AppError.h"
#include "core/messages/UserMessage.h"
#include "core/model/Project.h"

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
    if (!status.isSignedIn()) {
        // A session that ends takes nothing with it: its account's records stay, with whatever
        // never reached the backend, until that account signs in again. Only a run of it
        // stops before its next local write: without the session it would read nothing back.
        if (previous && previous->isSignedIn())
            ++sessionEpoch_;
        return;
    }
    try {
        takeOverLocalData(*status.userId());
    } catch (const std::exception&) {
        // The run's gate tries again and reports it; nothing is synced meanwhile.
        d_.logger->error(
            "SyncEngine: Lokale Cloud-Daten konnten dem Konto nicht zugeordnet "
            "werden: " +
            errorDescription(std::current_exception()));
    }
    // Not a change here: the run is wanted whatever the records say.
    signInRunWanted_ = true;
    requestSync();
}

void SyncEngine::takeOverLocalData(const Uuid& userId) {
    auto lock = d_.local.recordLock->lockRecords();
    const std::optional<CloudDataOwner> owner = d_.cloudDataOwner->load();
    if (owner && owner->userId == userId && !owner->accountDeleted)
        return;
    if (owner) {
        // Another account's time: what runs here ends now, on this side of the handover, and
        // a run of that account stops before its next local write.
        d_.closeRunningEntries->execute(true);
        ++sessionEpoch_;
    }
    if (d_.cloudDataOwner->handOver(userId) == CloudDataHandover::switched)
        resetTrackingState();
}

void SyncEngine::handleReachabilityRestored() {
    postSerializedSync();
}

bool SyncEngine::hasBackend() const {
    return d_.remoteProjectStore && d_.remoteTimeEntryStore && d_.remoteWorkspaceStore;
}

void SyncEngine::handleTimerFired() {
    postSerializedSync();
}

void SyncEngine::postSerializedSync() {
    // Without a backend no run can get anywhere: the worker is not woken for one.
    if (!hasBackend())
        return;
    // A run that waits covers every trigger until it starts; queueing more would only make
    // runs pile up behind a slow one, and a sign-out behind them all.
    if (runQueued_.exchange(true))
        return;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    const WorkHandle posted = d_.executor->post([weak, stop = d_.executor->stopToken()] {
        if (auto engine = weak.lock()) {
            engine->runQueued_ = false;
            engine->syncSerialized(stop);
        }
    });
    if (posted.isCancelled())
        runQueued_ = false;  // the executor is shutting down and took nothing
}

void SyncEngine::requestSync() {
    if (!hasBackend())
        return;
    // The keep-alive of a running entry alone is carried by the next run (the timer's within a
    // minute): told here, it costs no run and no wake-up of the worker of its own.
    if (!signInRunWanted_.load() && onlyKeepAlivesWaiting())
        return;
    const std::uint64_t request = ++requestsMade_;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    syncDebouncer_.schedule(kSyncDebounce, [weak, request](std::stop_token stop) {
        auto engine = weak.lock();
        // A posted run that has not started yet syncs these changes too, and a run that
        // started after the request (the timer's, say) already did.
        if (!engine || engine->runQueued_ || engine->requestsCarried_.load() >= request)
            return;
        // What changed may have gone back to a keep-alive alone meanwhile.
        if (!engine->signInRunWanted_.exchange(false) && engine->onlyKeepAlivesWaiting())
            return;
        engine->syncSerialized(stop);
    });
}

namespace {

/// What a later copy of a day record holds beyond the one the last run left in step.
enum class DayChange { none, keepAlive, other };

DayChange changeBetween(const std::vector<TimeEntry>& settled,
                        const std::vector<TimeEntry>& current) {
    if (settled.size() != current.size())
        return DayChange::other;
    DayChange change = DayChange::none;
    for (std::size_t i = 0; i < settled.size(); ++i) {
        const TimeEntry& before = settled[i];
        const TimeEntry& after = current[i];
        if (before == after)
            continue;
        // Still running, nothing else touched, and only its last change later.
        TimeEntry kept = before;
        kept.updatedAt = after.updatedAt;
        if (!(kept == after && after.isRunning() && !after.deletedAt &&
              after.updatedAt > before.updatedAt)) {
            return DayChange::other;
        }
        change = DayChange::keepAlive;
    }
    return change;
}

}  // namespace

bool SyncEngine::onlyKeepAlivesWaiting() {
    const std::optional<Uuid> userId = d_.authService->authStatus().userId();
    if (!userId)
        return false;
    const std::uint64_t session = sessionEpoch_.load();
    try {
        const auto projects = d_.local.baseline->settledProjects(*userId, session);
        if (!projects || *projects != d_.local.projectRepository->fetchAll())
            return false;
        bool keptAlive = false;
        for (const auto& day : d_.local.timeEntryRepository->changedDays()) {
            const auto settled = d_.local.baseline->settledDay(*userId, session, day.key);
            if (!settled)
                return false;
            switch (changeBetween(*settled, day.entries)) {
                case DayChange::other:
                    return false;
                case DayChange::keepAlive:
                    keptAlive = true;
                    break;
                case DayChange::none:
                    break;
            }
        }
        return keptAlive;
    } catch (const std::exception&) {
        // Unreadable here: the run reads it again and says what is wrong.
        return false;
    }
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
    const Uuid userId = *auth.userId();
    std::uint64_t epoch = 0;
    try {
        auto lock = d_.local.recordLock->lockRecords();
        // A status that moved on since it was read has a run of its own: this one must not
        // hand the local data back to the account it read.
        if (d_.authService->authStatus().userId() != userId)
            return false;
        takeOverLocalData(userId);
        epoch = sessionEpoch_.load();
        d_.local.baseline->begin(userId, epoch);
        // Every request made so far is carried by this run: it reads after them.
        requestsCarried_ = requestsMade_.load();
    } catch (const std::exception&) {
        return reportFailure(std::current_exception());
    }
    statusSubject_.send(SyncStatus::syncing());
    try {
        SyncRun run(d_.local, userId, [this, epoch] { return sessionEpoch_.load() == epoch; });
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
        // The session ended, or another account took the local data over, while this run
        // went on: the run ends without its last writes, and says so.
        return reportFailure(std::current_exception(),
                             userMessage(AppError(AppError::Case::unauthorized)));
    } catch (...) {
        return reportFailure(std::current_exception());
    }
}

bool SyncEngine::reportFailure(const std::exception_ptr& error, const std::string& message) {
    d_.logger->error("SyncEngine: Sync fehlgeschlagen: " + errorDescription(error));
    statusSubject_.send(SyncStatus::failed(message.empty() ? userMessage(error) : message));
    return false;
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
    pipeline_.release();
    return lastSyncFailed;
}

std::optional<bool> SyncEngine::accountDeletedFlushing(std::stop_token stop) {
    try {
        pipeline_.acquire(stop);
    } catch (const PipelineWaitCancelled&) {
        return std::nullopt;
    }
    const std::optional<Uuid> signedIn = d_.authService->authStatus().userId();
    d_.closeRunningEntries->execute(false);
    wipeLocalCloudData(false);
    try {
        // The time kept here stays on this machine: the owner record says its account is
        // gone, so no later sign-in brings it back or pushes it.
        auto lock = d_.local.recordLock->lockRecords();
        if (const auto owner = d_.cloudDataOwner->load(); signedIn || owner)
            d_.cloudDataOwner->markAccountDeleted(signedIn ? *signedIn : owner->userId);
    } catch (const std::exception&) {
        d_.logger->error(
            "SyncEngine: Lokale Cloud-Daten konnten dem Konto nicht zugeordnet "
            "werden: " +
            errorDescription(std::current_exception()));
    }
    try {
        d_.authService->signOut();
    } catch (const std::exception&) {
        // The account is gone; the session is removed here whatever the backend answers.
    }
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
    resetTrackingState();
}

void SyncEngine::resetTrackingState() {
    auto lock = d_.local.recordLock->lockRecords();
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
