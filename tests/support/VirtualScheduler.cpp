/*
 * Keeps posted work and repeating timers in one map sorted by due time, and runs them on the
 * thread that calls advance. The mutex guards the queue and the virtual time and is released while
 * an item runs, so that work can post, schedule or read the time itself. A timer's handle and its
 * queue entry share one state, through which the handle stops it.
 */
#include "VirtualScheduler.h"

#include <algorithm>
#include <stdexcept>

#include "TestConditions.h"

namespace quorvel::test {

class VirtualScheduler::Timer final : public ScheduledTimer {
  public:
    explicit Timer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
    ~Timer() override { invalidate(); }
    // Only marks the state; the queue entry stays until advance reaches its due time and drops it.
    void invalidate() override { state_->alive = false; }

  private:
    std::shared_ptr<TimerState> state_;
};

VirtualScheduler::VirtualScheduler(Date start, std::shared_ptr<FakeClock> clock)
    : now_(start), clock_(std::move(clock)) {
    if (clock_) {
        clock_->current = now_;
    }
}

void VirtualScheduler::enqueue(Date due, Item item) {
    // The caller holds the mutex. The rising sequence number keeps keys unique, so two items due
    // at the same time both fit in the map and run in the order they were added.
    queue_.emplace(Key{due, nextSequence_++}, std::move(item));
}

void VirtualScheduler::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    enqueue(now_, Item{std::move(work), nullptr, {}});
    posted_.notify_all();
}

WorkHandle VirtualScheduler::postAfter(Duration delay, std::function<void()> work) {
    WorkHandle handle = WorkHandle::make();
    std::lock_guard lock(mutex_);
    enqueue(now_ + std::max(delay, Duration{0}), Item{std::move(work), nullptr, handle});
    posted_.notify_all();
    return handle;
}

std::size_t VirtualScheduler::postedCountLocked() const {
    // Cancelled work still counts here, unlike in pendingCount.
    return static_cast<std::size_t>(std::count_if(queue_.begin(), queue_.end(),
                                                  [](const auto& kv) { return !kv.second.timer; }));
}

bool VirtualScheduler::waitForPosted(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, scaled(limit), [&] { return postedCountLocked() >= count; });
}

std::unique_ptr<ScheduledTimer> VirtualScheduler::scheduleRepeating(Duration interval,
                                                                    std::function<void()> action) {
    // A zero interval would put the timer back at the same due time, and advance would never end.
    if (!(interval > Duration{0})) {
        throw std::invalid_argument("a repeating timer needs a positive interval");
    }
    auto state = std::make_shared<TimerState>(std::move(action), interval);
    std::lock_guard lock(mutex_);
    enqueue(now_ + interval, Item{nullptr, state, {}});
    return std::make_unique<Timer>(state);
}

void VirtualScheduler::advance(double seconds) {
    const Date target = addSeconds(now(), std::max(seconds, 0.0));
    for (;;) {
        std::unique_lock lock(mutex_);
        auto it = queue_.begin();
        if (it == queue_.end() || it->first.first > target) {
            now_ = target;
            break;
        }
        const Date due = it->first.first;
        Item item = std::move(it->second);
        queue_.erase(it);
        now_ = due;
        if (item.timer) {
            if (!item.timer->alive) {
                // An invalidated timer is not queued again, so this was its last entry.
                continue;
            }
            // The next firing is counted from this one's due time, so timers do not drift.
            enqueue(due + item.timer->interval, Item{nullptr, item.timer, {}});
        }
        lock.unlock();
        if (clock_) {
            clock_->current = due;
        }
        if (item.timer) {
            item.timer->action();
        } else if (item.handle.begin()) {
            item.work();
        }
    }
    if (clock_) {
        clock_->current = target;
    }
}

Date VirtualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t VirtualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(queue_.begin(), queue_.end(), [](const auto& kv) {
        return kv.second.timer ? kv.second.timer->alive.load() : !kv.second.handle.isCancelled();
    }));
}

std::size_t VirtualScheduler::activeTimerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(queue_.begin(), queue_.end(), [](const auto& kv) {
        return kv.second.timer && kv.second.timer->alive;
    }));
}

}  // namespace quorvel::test
