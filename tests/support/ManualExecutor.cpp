/*
 * Keeps posted work in a map sorted by due time and then by posting number, so its first entry is
 * the next to run. advance moves now_ from one due time to the next and runs the work with the
 * lock released, so that work may post more; shutdown empties the map and cancels what it held.
 */
#include "support/ManualExecutor.h"

#include <algorithm>

namespace quorvel::test {

WorkHandle ManualExecutor::post(std::function<void()> work) {
    return postAfter(Duration{0}, std::move(work));
}

WorkHandle ManualExecutor::postAfter(Duration delay, std::function<void()> work) {
    WorkHandle handle = WorkHandle::make();
    std::lock_guard lock(mutex_);
    if (stopped_) {
        handle.cancel();
        return handle;
    }
    queue_.emplace(Key{now_ + std::max(delay.count(), 0.0), nextSequence_++},
                   Item{std::move(work), handle});
    return handle;
}

void ManualExecutor::advance(double seconds) {
    double target = 0;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(seconds, 0.0);
    }
    for (;;) {
        std::unique_lock lock(mutex_);
        auto first = queue_.begin();
        if (first == queue_.end() || first->first.first > target) {
            now_ = target;
            return;
        }
        // The clock stands at the item's due time while it runs, and new delays count from there:
        // in advance(10) from 0, work due at 3 that posts with delay 5 sees it run at 8; with
        // delay 8 it waits for 11.
        now_ = first->first.first;
        Item item = std::move(first->second);
        queue_.erase(first);
        lock.unlock();
        if (item.handle.begin()) {
            item.work();
        }
    }
}

void ManualExecutor::shutdown() {
    // Swapped out under the lock but cancelled and destroyed without it, so a stop callback may
    // call post; it gets a cancelled handle back.
    std::map<Key, Item> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
    }
    stop_.request_stop();
    for (auto& [key, item] : dropped) {
        item.handle.cancel();
    }
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        queue_.begin(), queue_.end(), [](const auto& kv) { return kv.second.handle.isPending(); }));
}

double ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

}  // namespace quorvel::test
