#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "core/concurrency/WorkHandle.h"

namespace quorvel {

/// A serial worker queue off the main thread: sync runs, session refreshes and sign-in work
/// run here one item at a time, in the order they fall due (ties in posting order), so they
/// may block on network I/O without stalling the main run loop. Any thread may post or
/// cancel. Work that blocks for long should watch `stopToken()`, which is requested when the
/// executor shuts down, and end early.
class WorkExecuting {
  public:
    using Duration = std::chrono::duration<double>;

    virtual ~WorkExecuting() = default;
    virtual WorkHandle post(std::function<void()> work) = 0;
    /// Runs `work` once `delay` has passed, unless the handle is cancelled first.
    virtual WorkHandle postAfter(Duration delay, std::function<void()> work) = 0;
    /// Requested once the executor starts shutting down.
    virtual std::stop_token stopToken() const = 0;
};

}  // namespace quorvel
