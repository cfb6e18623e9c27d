#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/CurrentValueSubject.h"
#include "core/concurrency/MainScheduling.h"
#include "core/ports/AppLogging.h"
#include "core/ports/ClockProviding.h"
#include "core/ports/SleepMonitoring.h"
#include "core/ports/SyncRequesting.h"
#include "core/services/WorkTrackingServiceProtocol.h"
#include "core/usecases/CreateProjectUseCase.h"
#include "core/usecases/EnableAutoLaunchUseCase.h"
#include "core/usecases/EnableTrackingUseCase.h"
#include "core/usecases/ProcessTickUseCase.h"
#include "core/usecases/ResumeFromPauseUseCase.h"
#include "core/usecases/SwitchProjectUseCase.h"

namespace quorvel {

/// The tracking engine: ticks every 2 seconds, before sleep and after wake, publishes each
/// new snapshot, and carries out the user's tracking actions. Main thread only.
class WorkTrackingService final : public WorkTrackingServiceProtocol,
                                  public std::enable_shared_from_this<WorkTrackingService> {
  public:
    struct Dependencies {
        std::shared_ptr<SleepMonitoring> sleepMonitor;
        std::shared_ptr<AppLogging> logger;
        std::shared_ptr<ProcessTickUseCase> processTickUseCase;
        std::shared_ptr<EnableTrackingUseCase> enableTrackingUseCase;
        std::shared_ptr<EnableAutoLaunchUseCase> enableAutoLaunchUseCase;
        std::shared_ptr<SwitchProjectUseCase> switchProjectUseCase;
        std::shared_ptr<ResumeFromPauseUseCase> resumeFromPauseUseCase;
        std::shared_ptr<CreateProjectUseCase> createProjectUseCase;
        std::shared_ptr<SyncRequesting> syncRequester;
        /// The main run loop the heartbeat runs on.
        std::shared_ptr<MainScheduling> scheduler;
        /// Dates the fallback snapshot when the seeding tick fails.
        std::shared_ptr<ClockProviding> clock;
    };

    /// Seeds the first snapshot with one tick (publishing, logging and syncing nothing), then
    /// binds the sleep monitor, starts it and starts the heartbeat.
    static std::shared_ptr<WorkTrackingService> create(Dependencies dependencies);

    /// Stops the timer and the sleep monitor, as a stop for termination does.
    ~WorkTrackingService() override;

    WorkTrackingService(const WorkTrackingService&) = delete;
    WorkTrackingService& operator=(const WorkTrackingService&) = delete;

    [[nodiscard]] Subscription subscribeSnapshots(
        std::function<void(const TrackingSnapshot&)> receive) override;
    TrackingSnapshot currentSnapshot() override;
    [[nodiscard]] Subscription subscribeTickFailure(
        std::function<void(const std::exception_ptr&)> receive) override;
    void enableTracking() override;
    void switchProject(const Uuid& projectId) override;
    void resumeFromPause() override;
    void createProject(const std::string& name, const std::string& colorHex,
                       const std::string& customer, const std::string& notes) override;
    /// One-way: afterwards no tick runs; actions still run their use case and ask for a sync.
    void stopForTermination() override;

    /// Runs the tick and publishes its snapshot; a failure is published and the last snapshot
    /// stays. Asks for a sync only when today's entries changed. A failure is logged when it
    /// begins or changes, not again on every tick while it lasts (a full disk lasts), and the
    /// first tick that succeeds again says so.
    void tick();

  private:
    struct Passkey {};

  public:
    /// Only `create` can call it, so the callbacks' weak references always have an owner.
    WorkTrackingService(Passkey, Dependencies dependencies);

  private:
    void bindSleepMonitor();
    void startHeartbeat();
    TrackingSnapshot seedSnapshot();
    template <class Action>
    void perform(Action&& action);

    const Dependencies deps_;
    CurrentValueSubject<TrackingSnapshot> snapshotSubject_;
    CurrentValueSubject<std::exception_ptr> tickFailureSubject_{nullptr};
    /// The description of the failure the ticks have logged last; none while they succeed.
    std::optional<std::string> loggedTickFailure_;
    std::unique_ptr<ScheduledTimer> heartbeatTimer_;
    bool isStoppedForTermination_ = false;
};

}  // namespace quorvel
