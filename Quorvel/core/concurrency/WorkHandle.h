#pragma once

#include <atomic>
#include <memory>

namespace quorvel {

/// A handle to work handed to a scheduler or executor. `cancel()` keeps the work from starting;
/// it never interrupts work that has begun. Any thread may cancel; copies share one state.
class WorkHandle {
  public:
    /// An empty handle: nothing to cancel.
    WorkHandle() = default;

    /// A handle for a new piece of work, not started yet.
    static WorkHandle make() { return WorkHandle(std::make_shared<std::atomic<Phase>>()); }

    /// True when the work had not started and now never will; false when it has started,
    /// finished or was cancelled before.
    bool cancel() const {
        if (!phase_) {
            return false;
        }
        Phase expected = Phase::pending;
        return phase_->compare_exchange_strong(expected, Phase::cancelled);
    }

    /// Still waiting to run.
    bool isPending() const { return phase_ && phase_->load() == Phase::pending; }
    bool isCancelled() const { return phase_ && phase_->load() == Phase::cancelled; }

    /// For the executor: claims the work right before running it; false when it was cancelled.
    bool begin() const {
        if (!phase_) {
            return true;
        }
        Phase expected = Phase::pending;
        return phase_->compare_exchange_strong(expected, Phase::started);
    }

  private:
    enum class Phase { pending, started, cancelled };
    explicit WorkHandle(std::shared_ptr<std::atomic<Phase>> phase) : phase_(std::move(phase)) {}

    std::shared_ptr<std::atomic<Phase>> phase_;
};

}  // namespace quorvel
