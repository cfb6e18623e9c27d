#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

/// A timer handle; cancelling (or destroying it) stops further firings.
class ScheduledTimer {
  public:
    virtual ~ScheduledTimer() = default;
    virtual void invalidate() = 0;
};

/// The main run loop: work posted here runs on the main thread, one item at a time.
/// The app runs it on Qt's event loop; tests drive it in virtual time.
class MainScheduling {
  public:
    using Duration = std::chrono::duration<double>;

    virtual ~MainScheduling() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(Duration delay, std::function<void()> work) = 0;
    /// First firing one interval after scheduling.
    virtual std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration interval,
                                                              std::function<void()> action) = 0;
};

}  // namespace quorvel
