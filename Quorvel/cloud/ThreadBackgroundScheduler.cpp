/*
 * Runs repeating timers on one worker thread, which sleeps on a condition variable until the
 * earliest due time. Callers and the worker share one State under its mutex, and a change to it
 * notifies the worker, which then looks through the timers afresh. Handles hold that State weakly,
 * so a handle may outlive the scheduler.
 */
#include "ThreadBackgroundScheduler.h"

namespace quorvel {

class ThreadBackgroundScheduler::Handle final : public ScheduledTimer {
  public:
    Handle(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    ~Handle() override { invalidate(); }
    void invalidate() override {
        if (auto state = state_.lock()) {
            std::lock_guard lock(state->mutex);
            state->timers.erase(id_);
            state->changed.notify_all();
        }
    }

  private:
    std::weak_ptr<State> state_;
    std::uint64_t id_;
};

ThreadBackgroundScheduler::ThreadBackgroundScheduler()
    : state_(std::make_shared<State>()), thread_([this] { run(); }) {}

ThreadBackgroundScheduler::~ThreadBackgroundScheduler() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
    }
    // Joined with the mutex released, since the worker needs it to see `stopping` and leave its
    // loop.
    thread_.join();
}

std::unique_ptr<ScheduledTimer> ThreadBackgroundScheduler::scheduleRepeating(
    Duration interval, std::function<void()> action) {
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->nextId++;
    state_->timers.emplace(id, Timer{step, std::chrono::steady_clock::now() + step,
                                     std::make_shared<std::function<void()>>(std::move(action))});
    state_->changed.notify_all();
    return std::make_unique<Handle>(state_, id);
}

void ThreadBackgroundScheduler::run() {
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
        if (state_->timers.empty()) {
            state_->changed.wait(lock);
            continue;
        }
        auto next = state_->timers.begin();
        for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
            // On equal due times the strict comparison keeps the timer with the lower id.
            if (it->second.due < next->second.due) {
                next = it;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (next->second.due > now) {
            // A copy: the timer may be invalidated, and its entry erased, while this waits.
            const auto due = next->second.due;
            state_->changed.wait_until(lock, due);
            continue;
        }
        // Counted from now, so missed firings are not made up: with a 10 s interval, a timer due
        // at 100 but reached at 125 is next due at 135.
        next->second.due = now + next->second.interval;
        // The shared pointer keeps the action alive if its timer is erased while it runs unlocked.
        auto action = next->second.action;
        lock.unlock();
        (*action)();
        lock.lock();
    }
}

}  // namespace quorvel
