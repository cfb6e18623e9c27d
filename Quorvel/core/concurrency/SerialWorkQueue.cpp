#include "core/concurrency/SerialWorkQueue.h"

#include <exception>

namespace quorvel {

SerialWorkQueue::SerialWorkQueue() : thread_([this] { run(); }) {}

SerialWorkQueue::~SerialWorkQueue() {
    shutdown();
}

WorkHandle SerialWorkQueue::post(std::function<void()> work) {
    return postAfter(Duration{0}, std::move(work));
}

WorkHandle SerialWorkQueue::postAfter(Duration delay, std::function<void()> work) {
    WorkHandle handle = WorkHandle::make();
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::max(delay, Duration{0}));
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            handle.cancel();
            return handle;
        }
        queue_.emplace(Key{Clock::now() + wait, nextSequence_++}, Item{std::move(work), handle});
    }
    wake_.notify_one();
    return handle;
}

void SerialWorkQueue::shutdown() {
    std::call_once(joined_, [this] {
        std::map<Key, Item> dropped;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped.swap(queue_);
        }
        stop_.request_stop();
        wake_.notify_one();
        for (auto& [key, item] : dropped) {
            item.handle.cancel();
        }
        thread_.join();
        // The dropped work's captures are released here, on the caller's thread, after the
        // worker has ended.
    });
}

void SerialWorkQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            return;
        }
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = queue_.begin();
        if (first->first.first > Clock::now()) {
            // A cancelled item is not taken out early: it is skipped when it falls due.
            wake_.wait_until(lock, first->first.first);
            continue;
        }
        Item item = std::move(first->second);
        queue_.erase(first);
        lock.unlock();
        if (item.handle.begin()) {
            try {
                item.work();
            } catch (...) {
                // The worker must survive a failing item; the work reports its own errors.
            }
        }
        item.work = nullptr;
        lock.lock();
    }
}

}  // namespace quorvel
