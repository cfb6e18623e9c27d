#include "app/shell/TerminationCoordinator.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace quorvel {

/// The one flush of the process and what it has reported, shared by both ways to the end, and
/// the one-shot resume of a quit: whichever of the flush's end and the time limit comes first
/// calls `done` (outside the lock), the other finds it taken and does nothing.
struct TerminationCoordinator::State {
    enum class Step { notStarted, running, ended };

    mutable std::mutex lock;
    std::condition_variable changed;
    Step step = Step::notStarted;
    bool closeReported = false;
    std::exception_ptr closeFailure;
    Done done;

    Outcome outcomeLocked() const {
        return Outcome{.flushEnded = step == Step::ended,
                       .entriesClosed = closeReported && !closeFailure,
                       .closeFailure = closeFailure};
    }

    void reportClosed(std::exception_ptr failure) {
        std::lock_guard guard(lock);
        // A broken flush may report twice: the first report counts.
        if (!closeReported) {
            closeReported = true;
            closeFailure = std::move(failure);
        }
        changed.notify_all();
    }

    void reportEnded() {
        std::lock_guard guard(lock);
        step = Step::ended;
        changed.notify_all();
    }

    void resume() {
        Done taken;
        Outcome outcome;
        {
            std::lock_guard guard(lock);
            taken = std::exchange(done, {});
            outcome = outcomeLocked();
        }
        if (taken) {
            taken(outcome);
        }
    }
};

TerminationCoordinator::TerminationCoordinator(
    std::shared_ptr<WorkTrackingServiceProtocol> trackingService,
    std::shared_ptr<MainScheduling> scheduler, Flush flush, MainScheduling::Duration timeout)
    : trackingService_(std::move(trackingService)),
      scheduler_(std::move(scheduler)),
      flush_(std::move(flush)),
      timeout_(timeout),
      state_(std::make_shared<State>()) {}

void TerminationCoordinator::prepareForTermination(Done done) {
    trackingService_->stopForTermination();
    {
        std::lock_guard guard(state_->lock);
        state_->done = std::move(done);
        if (!flush_) {
            // Nothing runs that could close or leave anything open.
            state_->step = State::Step::ended;
            state_->closeReported = true;
        }
    }
    if (!flush_) {
        state_->resume();
        return;
    }
    std::weak_ptr<State> weak = state_;
    scheduler_->postAfter(timeout_, [weak] {
        if (auto state = weak.lock()) {
            state->resume();
        }
    });
    startFlush();
}

void TerminationCoordinator::startFlush() {
    {
        std::lock_guard guard(state_->lock);
        if (state_->step != State::Step::notStarted) {
            return;
        }
        state_->step = State::Step::running;
    }
    auto state = state_;
    auto scheduler = scheduler_;
    // The flush may report on any thread; `done` always runs on the main thread.
    flush_(FlushReport{
        .closed = [state](std::exception_ptr failure) { state->reportClosed(std::move(failure)); },
        .ended =
            [state, scheduler] {
                state->reportEnded();
                scheduler->post([state] { state->resume(); });
            },
    });
}

TerminationCoordinator::Outcome TerminationCoordinator::finishBeforeForcedExit() {
    trackingService_->stopForTermination();
    if (!flush_) {
        return Outcome{.flushEnded = true, .entriesClosed = true, .closeFailure = nullptr};
    }
    startFlush();
    std::unique_lock guard(state_->lock);
    state_->changed.wait_for(guard, timeout_,
                             [this] { return state_->step == State::Step::ended; });
    return state_->outcomeLocked();
}

bool TerminationCoordinator::isQuiescent() const {
    std::lock_guard guard(state_->lock);
    return state_->step != State::Step::running;
}

}  // namespace quorvel
