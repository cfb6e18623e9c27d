/*
 * Funnels the heartbeat, the sleep and wake events and each successful user action into tick,
 * which runs the tick use case and publishes the outcome. Snapshots go out through
 * snapshotSubject_, and the start, change and end of a failure through tickFailureSubject_. User
 * actions run through perform, which logs an error and also throws it on to the caller. After
 * stopForTermination, tick returns at once, so the last snapshot stays.
 */
#include "core/services/WorkTrackingService.h"

#include "core/messages/UserMessage.h"

namespace quorvel {

namespace {

constexpr MainScheduling::Duration kHeartbeatInterval{2.0};

}  // namespace

std::shared_ptr<WorkTrackingService> WorkTrackingService::create(Dependencies dependencies) {
    auto service = std::make_shared<WorkTrackingService>(Passkey{}, std::move(dependencies));
    // The callbacks hold the service weakly, which needs the shared owner to exist first.
    service->bindSleepMonitor();
    service->deps_.sleepMonitor->startMonitoring();
    service->startHeartbeat();
    return service;
}

// seedSnapshot already uses deps_, so deps_ must stay declared before snapshotSubject_. The
// members declared after that are not yet initialized at this point, and seedSnapshot must not
// touch them.
WorkTrackingService::WorkTrackingService(Passkey, Dependencies dependencies)
    : deps_(std::move(dependencies)), snapshotSubject_(seedSnapshot()) {}

WorkTrackingService::~WorkTrackingService() {
    // The timer is already gone after stopForTermination, and the flag below keeps the monitor
    // from being stopped a second time.
    if (heartbeatTimer_) {
        heartbeatTimer_->invalidate();
    }
    if (!isStoppedForTermination_) {
        deps_.sleepMonitor->stopMonitoring();
    }
}

TrackingSnapshot WorkTrackingService::seedSnapshot() {
    try {
        return deps_.processTickUseCase->execute();
    } catch (...) {
        // Quietly: the first heartbeat tick retries and logs if it fails again.
        return TrackingSnapshot{WorkDay{deps_.clock->now(), {}}, TrackingState::initial()};
    }
}

void WorkTrackingService::bindSleepMonitor() {
    // A shared pointer in the callback would close a cycle from the service over the monitor back
    // to the service, and the destructor would not run.
    std::weak_ptr<WorkTrackingService> weak = weak_from_this();
    auto tickIfAlive = [weak] {
        // The locked pointer keeps the service alive until the tick returns, even if a subscriber
        // drops the last other reference.
        if (auto service = weak.lock()) {
            service->tick();
        }
    };
    deps_.sleepMonitor->setOnWillSleep(tickIfAlive);
    deps_.sleepMonitor->setOnDidWake(tickIfAlive);
}

void WorkTrackingService::startHeartbeat() {
    // Weak for the same reason: the service owns the timer that holds this callback.
    std::weak_ptr<WorkTrackingService> weak = weak_from_this();
    heartbeatTimer_ = deps_.scheduler->scheduleRepeating(kHeartbeatInterval, [weak] {
        if (auto service = weak.lock()) {
            service->tick();
        }
    });
}

Subscription WorkTrackingService::subscribeSnapshots(
    std::function<void(const TrackingSnapshot&)> receive) {
    return snapshotSubject_.subscribe(std::move(receive));
}

TrackingSnapshot WorkTrackingService::currentSnapshot() {
    return snapshotSubject_.value();
}

Subscription WorkTrackingService::subscribeTickFailure(
    std::function<void(const std::exception_ptr&)> receive) {
    return tickFailureSubject_.subscribe(std::move(receive));
}

void WorkTrackingService::tick() {
    if (isStoppedForTermination_) {
        return;
    }
    const std::vector<TimeEntry> previousEntries = snapshotSubject_.value().workDay.entries;
    TrackingSnapshot snapshot;
    try {
        snapshot = deps_.processTickUseCase->execute();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        std::string description = errorDescription(failure);
        // If ticks fail with "disk full", "disk full" and then "locked", the first and the third
        // are logged and published, and the second is silent.
        if (description != loggedTickFailure_) {
            deps_.logger->error("WorkTrackingService Tick-Fehler: " + description);
            // Stored before the send, so that a tick set off by a subscriber does not report the
            // same failure again.
            loggedTickFailure_ = std::move(description);
            tickFailureSubject_.send(failure);
        }
        return;
    }
    // Only the first success after a failure comes in here; the null pointer tells subscribers
    // that the failure is over.
    if (loggedTickFailure_) {
        deps_.logger->info("WorkTrackingService: Tick wieder erfolgreich");
        loggedTickFailure_.reset();
        tickFailureSubject_.send(nullptr);
    }
    // Compared before the send, which moves the snapshot away.
    const bool entriesChanged = snapshot.workDay.entries != previousEntries;
    snapshotSubject_.send(std::move(snapshot));
    // The keep-alive refresh of a running entry changes the list too, so a running entry is
    // synced about once a minute.
    if (entriesChanged) {
        deps_.syncRequester->requestSync();
    }
}

// A failed action is logged and rethrown, and neither the tick nor the sync request follows. After
// a success the immediate tick shows the effect without waiting up to 2 seconds for the heartbeat.
template <class Action>
void WorkTrackingService::perform(Action&& action) {
    try {
        action();
    } catch (...) {
        deps_.logger->error("WorkTrackingService Fehler: " +
                            errorDescription(std::current_exception()));
        throw;
    }
    tick();
    // Also when the tick failed or changed nothing; the sync engine merges the requests.
    deps_.syncRequester->requestSync();
}

void WorkTrackingService::enableTracking() {
    // Auto launch is turned on only when enabling the tracking did not throw.
    perform([this] {
        deps_.enableTrackingUseCase->execute();
        deps_.enableAutoLaunchUseCase->execute();
    });
}

void WorkTrackingService::switchProject(const Uuid& projectId) {
    perform([&] { deps_.switchProjectUseCase->execute(projectId); });
}

void WorkTrackingService::resumeFromPause() {
    perform([this] { deps_.resumeFromPauseUseCase->execute(); });
}

void WorkTrackingService::createProject(const std::string& name, const std::string& colorHex,
                                        const std::string& customer, const std::string& notes) {
    // Capturing by reference is enough, since perform runs the action before it returns.
    perform([&] {
        // A project created before a failed switch stays stored.
        const Project project =
            deps_.createProjectUseCase->execute(name, colorHex, customer, notes);
        deps_.switchProjectUseCase->execute(project.id);
    });
}

void WorkTrackingService::stopForTermination() {
    if (isStoppedForTermination_) {
        return;
    }
    // Set first, so that a tick arriving while the timer and the monitor are being stopped does
    // nothing.
    isStoppedForTermination_ = true;
    if (heartbeatTimer_) {
        heartbeatTimer_->invalidate();
        heartbeatTimer_.reset();
    }
    deps_.sleepMonitor->stopMonitoring();
}

}  // namespace quorvel
