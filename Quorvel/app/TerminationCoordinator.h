#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/MainScheduling.h"
#include "core/WorkTrackingServiceProtocol.h"

namespace quorvel {

/// Readies the app for quitting: stops tracking first, so no tick changes data during
/// shutdown, then gives the final flush a bounded time. Main thread.
class TerminationCoordinator {
  public:
    /// Runs the final flush and calls `finished` once it has ended, from any thread.
    using Flush = std::function<void(std::function<void()> finished)>;
    /// Called once: true when the flush ended, false when the time ran out first.
    using Done = std::function<void(bool flushEnded)>;

    static constexpr std::chrono::seconds kDefaultTimeout{3};

    /// Without a flush the preparation ends as soon as tracking has stopped.
    TerminationCoordinator(std::shared_ptr<WorkTrackingServiceProtocol> trackingService,
                           std::shared_ptr<MainScheduling> scheduler, Flush flush = {},
                           MainScheduling::Duration timeout = kDefaultTimeout);

    void prepareForTermination(Done done);

    /// For an end that cannot wait for the event loop (the display connection is gone and Qt
    /// ends the process as soon as this returns): stops tracking and runs the flush on the
    /// calling thread, waiting for it at most the usual time. Main thread.
    void finishBeforeForcedExit();

    /// False while a flush that outlived its time may still be using the services.
    bool isQuiescent() const;

  private:
    struct State;

    std::shared_ptr<WorkTrackingServiceProtocol> trackingService_;
    std::shared_ptr<MainScheduling> scheduler_;
    Flush flush_;
    MainScheduling::Duration timeout_;
    std::shared_ptr<State> state_;
};

}  // namespace quorvel
