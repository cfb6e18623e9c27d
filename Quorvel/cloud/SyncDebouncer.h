#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "core/concurrency/WorkExecuting.h"

namespace quorvel {

/// Coalesces sync requests: a burst of requests closer together than the delay becomes one
/// operation, one delay after the last of them; any number of requests while the operation
/// runs become exactly one more run right after it, without a second delay.
///
/// Thread contract: `schedule` and `cancel` may be called from any thread and take only a
/// short internal lock. The operation runs on the executor's worker, with no lock held, and
/// gets a stop token that `cancel()` requests (so a pipeline wait inside it ends).
class SyncDebouncer {
  public:
    /// Must not throw: errors of a run are the run's own to report.
    using Operation = std::function<void(std::stop_token)>;

    explicit SyncDebouncer(std::shared_ptr<WorkExecuting> executor);
    ~SyncDebouncer();

    SyncDebouncer(const SyncDebouncer&) = delete;
    SyncDebouncer& operator=(const SyncDebouncer&) = delete;

    void schedule(std::chrono::nanoseconds delay, Operation operation);
    /// Drops a waiting run and a requested rerun, and asks a running operation to stop.
    void cancel();

  private:
    struct State {
        std::mutex mutex;
        std::uint64_t generation = 0;
        bool isRunningOperation = false;
        bool rerunRequested = false;
        WorkHandle pendingTask;
        std::stop_source operationStop;
    };

    static void fire(const std::shared_ptr<State>& state, std::uint64_t generation,
                     const Operation& operation);

    std::shared_ptr<WorkExecuting> executor_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel
