#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <utility>

#include "core/concurrency/WorkExecuting.h"

namespace quorvel::test {

/// A worker queue the test drives by hand, in virtual seconds: nothing runs until the test
/// calls `runPending` or `advance`, and then on the test's thread, in due order (ties in
/// posting order). Posting and cancelling are safe from any thread; driving is not.
class ManualExecutor final : public WorkExecuting {
  public:
    WorkHandle post(std::function<void()> work) override;
    WorkHandle postAfter(Duration delay, std::function<void()> work) override;
    std::stop_token stopToken() const override { return stop_.get_token(); }

    /// Moves the virtual time forward, running what falls due on the way, including work
    /// that the running work posts.
    void advance(double seconds);
    void runPending() { advance(0); }
    /// Drops what waits and requests stop, as a shutdown does.
    void shutdown();

    /// Items waiting whose handles were not cancelled.
    std::size_t pendingCount() const;
    double now() const;

  private:
    using Key = std::pair<double, std::uint64_t>;
    struct Item {
        std::function<void()> work;
        WorkHandle handle;
    };

    mutable std::mutex mutex_;
    double now_ = 0;
    std::uint64_t nextSequence_ = 0;
    bool stopped_ = false;
    std::map<Key, Item> queue_;
    std::stop_source stop_;
};

}  // namespace quorvel::test
