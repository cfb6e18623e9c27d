#include "cloud/SerialPipeline.h"

#include <algorithm>

namespace quorvel {

void SerialPipeline::acquire(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!busy_) {
        busy_ = true;
        return;
    }
    if (stop.stop_requested())
        throw PipelineWaitCancelled();
    auto waiter = std::make_shared<Waiter>();
    waiters_.push_back(waiter);
    // The grant and the stop are both decided under the mutex, so a waiter is either handed
    // the pipeline or leaves the queue, never both.
    handOff_.wait(lock, stop, [&] { return waiter->granted; });
    if (waiter->granted)
        return;
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
    throw PipelineWaitCancelled();
}

void SerialPipeline::release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    waiters_.front()->granted = true;
    waiters_.pop_front();
    handOff_.notify_all();
}

bool SerialPipeline::isBusy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

}  // namespace quorvel
