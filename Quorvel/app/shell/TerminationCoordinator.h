#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "core/concurrency/MainScheduling.h"
#include "core/services/WorkTrackingServiceProtocol.h"

namespace quorvel {

/// Readies the app for quitting: stops tracking first, so no tick changes data during
/// shutdown, then gives the final flush a bounded time. The flush runs once per process,
/// whichever of the two ends (a quit, a lost display) asks first.
/// Main thread; the flush reports from any thread.
class TerminationCoordinator {
  public:
    /// How the final flush reports, from any thread: `closed` once the running entries are
    /// dealt with, with the failure that left one open (null when none is); `ended` once the
    /// whole flush is over. A flush that ends without reporting `closed` has closed nothing.
    struct FlushReport {
        std::function<void(std::exception_ptr failure)> closed;
        std::function<void()> ended;
    };
    /// Runs the final flush: closes the running entries, then syncs.
    using Flush = std::function<void(FlushReport report)>;

    /// How the preparation ended.
    struct Outcome {
        /// The flush ended within its time; false: the time ran out first.
        bool flushEnded = false;
        /// No running entry is left open.
        bool entriesClosed = false;
        /// What left an entry open; null while the closing had not ended within the time.
        std::exception_ptr closeFailure;
    };
    /// Called once, on the main thread.
    using Done = std::function<void(const Outcome& outcome)>;

    static constexpr std::chrono::seconds kDefaultTimeout{3};

    /// Without a flush the preparation ends as soon as tracking has stopped, with nothing
    /// left open.
    TerminationCoordinator(std::shared_ptr<WorkTrackingServiceProtocol> trackingService,
                           std::shared_ptr<MainScheduling> scheduler, Flush flush = {},
                           MainScheduling::Duration timeout = kDefaultTimeout);

    void prepareForTermination(Done done);

    /// For an end that cannot wait for the event loop (the display connection is gone and Qt
    /// ends the process as soon as this returns): stops tracking and waits on the calling
    /// thread for the flush, at most the usual time. A flush that a quit started already is
    /// waited for, not started again. Main thread.
    Outcome finishBeforeForcedExit();

    /// False while a flush that outlived its time may still be using the services.
    bool isQuiescent() const;

  private:
    struct State;

    /// Starts the flush unless it has started already.
    void startFlush();

    std::shared_ptr<WorkTrackingServiceProtocol> trackingService_;
    std::shared_ptr<MainScheduling> scheduler_;
    Flush flush_;
    MainScheduling::Duration timeout_;
    std::shared_ptr<State> state_;
};

}  // namespace quorvel
