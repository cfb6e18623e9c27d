#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/MainScheduling.h"

namespace quorvel {

/// Repeating work off the main thread (the session's refresh check). Actions may block on the
/// network; they run one at a time on a worker, never on the scheduling thread. Callable from
/// any thread; invalidating a timer waits for nothing but stops further firings.
class BackgroundScheduling {
  public:
    using Duration = std::chrono::duration<double>;

    virtual ~BackgroundScheduling() = default;
    /// First firing one interval after scheduling.
    virtual std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration interval,
                                                              std::function<void()> action) = 0;
};

}  // namespace quorvel
