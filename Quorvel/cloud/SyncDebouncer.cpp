#include "cloud/SyncDebouncer.h"

#include <utility>

namespace quorvel {

SyncDebouncer::SyncDebouncer(std::shared_ptr<WorkExecuting> executor)
    : executor_(std::move(executor)) {}

SyncDebouncer::~SyncDebouncer() {
    cancel();
}

void SyncDebouncer::schedule(std::chrono::nanoseconds delay, Operation operation) {
    std::lock_guard lock(state_->mutex);
    if (state_->isRunningOperation) {
        state_->rerunRequested = true;
        return;
    }
    state_->pendingTask.cancel();
    const std::uint64_t generation = ++state_->generation;
    // The task holds the state, not the debouncer, so a task that fires late finds the
    // generation moved on and ends.
    state_->pendingTask =
        executor_->postAfter(std::chrono::duration_cast<WorkExecuting::Duration>(delay),
                             [state = state_, generation, operation = std::move(operation)] {
                                 fire(state, generation, operation);
                             });
}

void SyncDebouncer::cancel() {
    std::lock_guard lock(state_->mutex);
    state_->pendingTask.cancel();
    state_->pendingTask = WorkHandle{};
    ++state_->generation;
    state_->rerunRequested = false;
    state_->operationStop.request_stop();
}

void SyncDebouncer::fire(const std::shared_ptr<State>& state, std::uint64_t generation,
                         const Operation& operation) {
    std::unique_lock lock(state->mutex);
    // Waking, checking that no later request or cancel replaced this task, and marking the
    // run happen in one lock hold, so a request can never slip between them unseen.
    if (generation != state->generation || state->isRunningOperation)
        return;
    state->isRunningOperation = true;
    state->rerunRequested = false;
    state->operationStop = std::stop_source{};
    std::stop_token stop = state->operationStop.get_token();
    do {
        state->rerunRequested = false;
        lock.unlock();
        try {
            operation(stop);
        } catch (...) {
            // The operation is not meant to throw; if it does, later requests must still run.
            lock.lock();
            state->isRunningOperation = false;
            throw;
        }
        lock.lock();
    } while (state->rerunRequested);
    state->isRunningOperation = false;
}

}  // namespace quorvel
