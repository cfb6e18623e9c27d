#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "core/concurrency/WorkExecuting.h"

namespace quorvel {

/// The worker queue on one thread of its own. Posting and cancelling take a short internal
/// lock from any thread; the work runs on the worker thread with no lock held.
/// `shutdown()` (also run by the destructor) cancels what waits, asks running work to stop
/// and joins the thread; work posted afterwards is dropped.
class SerialWorkQueue final : public WorkExecuting {
  public:
    SerialWorkQueue();
    ~SerialWorkQueue() override;

    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    WorkHandle post(std::function<void()> work) override;
    WorkHandle postAfter(Duration delay, std::function<void()> work) override;
    std::stop_token stopToken() const override { return stop_.get_token(); }

    /// Returns once the worker thread has ended. Must not be called from the worker itself.
    void shutdown();

  private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, std::uint64_t>;
    struct Item {
        std::function<void()> work;
        WorkHandle handle;
    };

    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Item> queue_;
    std::uint64_t nextSequence_ = 0;
    bool stopping_ = false;
    std::stop_source stop_;
    std::thread thread_;
    std::once_flag joined_;
};

}  // namespace quorvel
