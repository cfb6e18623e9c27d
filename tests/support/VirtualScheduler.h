#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/concurrency/MainScheduling.h"
#include "core/model/Date.h"
#include "support/Fakes.h"

namespace quorvel::test {

/// A main run loop in virtual time. Nothing runs until the test advances the time; then every
/// item due by the new time runs in order of due time (ties in order of scheduling), each with
/// the virtual time set to its due time. Work posted while advancing runs in the same advance
/// when it falls due within it. Posting from other threads is safe; advancing is not.
class VirtualScheduler final : public MainScheduling {
  public:
    explicit VirtualScheduler(Date start = Date{}, std::shared_ptr<FakeClock> clock = nullptr);

    void post(std::function<void()> work) override;
    WorkHandle postAfter(Duration delay, std::function<void()> work) override;
    /// The interval must be positive.
    std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration interval,
                                                      std::function<void()> action) override;

    /// Moves the virtual time forward, running everything that falls due on the way.
    void advance(double seconds);
    /// Runs what is due now (posted work), without moving the time.
    void runPending() { advance(0); }

    /// Waits until `count` posted items (timers not counted) are waiting, for work another
    /// thread posts; false after `limit`, scaled to the build and the load.
    bool waitForPosted(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

    Date now() const;
    /// Items waiting to run, live timers included and cancelled work left out.
    std::size_t pendingCount() const;
    /// Repeating timers that are neither invalidated nor released.
    std::size_t activeTimerCount() const;

  private:
    struct TimerState {
        TimerState(std::function<void()> a, Duration i) : action(std::move(a)), interval(i) {}
        std::function<void()> action;
        Duration interval;
        std::atomic<bool> alive{true};
    };
    class Timer;
    struct Item {
        std::function<void()> work;
        std::shared_ptr<TimerState> timer;
        WorkHandle handle;
    };
    using Key = std::pair<Date, std::uint64_t>;

    void enqueue(Date due, Item item);

    std::size_t postedCountLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    Date now_;
    std::uint64_t nextSequence_ = 0;
    std::map<Key, Item> queue_;
    std::shared_ptr<FakeClock> clock_;
};

}  // namespace quorvel::test
