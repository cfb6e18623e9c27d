#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/concurrency/WorkHandle.h"

namespace quorvel {

/// A timer handle; cancelling (or destroying it) stops further firings. Any thread may cancel;
/// a firing that has already begun on the main thread still ends.
class ScheduledTimer {
  public:
    virtual ~ScheduledTimer() = default;
    virtual void invalidate() = 0;
};

/// The main run loop: work posted here runs on the main thread, one item at a time.
/// The app runs it on Qt's event loop; tests drive it in virtual time.
/// Every call is safe from any thread and never blocks on the main thread; the work and the
/// timer actions always run on the main thread.
class MainScheduling {
  public:
    using Duration = std::chrono::duration<double>;

    virtual ~MainScheduling() = default;
    virtual void post(std::function<void()> work) = 0;
    /// Cancelling the handle before the delay ends keeps the work from running.
    virtual WorkHandle postAfter(Duration delay, std::function<void()> work) = 0;
    /// First firing one interval after scheduling; an implementation may bring it forward by up
    /// to the interval of a shorter repeating timer, so that both fire in one wake-up.
    virtual std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration interval,
                                                              std::function<void()> action) = 0;
};

}  // namespace quorvel
