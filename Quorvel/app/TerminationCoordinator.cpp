#include "TerminationCoordinator.h"

#include <atomic>
#include <future>
#include <mutex>

namespace quorvel {

/// A one-shot resume shared by the flush and the timeout: whichever comes first calls `done`
/// (outside the lock), the other finds it taken and does nothing.
struct TerminationCoordinator::State {
    std::mutex lock;
    Done done;
    std::atomic<bool> flushRunning{false};

    void resume(bool flushEnded) {
        Done taken;
        {
            std::lock_guard guard(lock);
            taken = std::exchange(done, {});
        }
        if (taken) {
            taken(flushEnded);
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
    }
    if (!flush_) {
        state_->resume(true);
        return;
    }
    state_->flushRunning = true;
    std::weak_ptr<State> weak = state_;
    scheduler_->postAfter(timeout_, [weak] {
        if (auto state = weak.lock()) {
            state->resume(false);
        }
    });
    auto state = state_;
    auto scheduler = scheduler_;
    // The flush may end on any thread; `done` always runs on the main thread.
    flush_([state, scheduler] {
        state->flushRunning = false;
        scheduler->post([state] { state->resume(true); });
    });
}

void TerminationCoordinator::finishBeforeForcedExit() {
    trackingService_->stopForTermination();
    if (!flush_) {
        return;
    }
    // The flush may end on another thread, or (a broken one) twice: only the first end counts.
    struct Ended {
        std::once_flag once;
        std::promise<void> promise;
    };
    auto ended = std::make_shared<Ended>();
    std::future<void> finished = ended->promise.get_future();
    state_->flushRunning = true;
    flush_([ended, state = state_] {
        std::call_once(ended->once, [&] {
            state->flushRunning = false;
            ended->promise.set_value();
        });
    });
    finished.wait_for(timeout_);
}

bool TerminationCoordinator::isQuiescent() const {
    return !state_->flushRunning;
}

}  // namespace quorvel
