#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "BackgroundScheduling.h"

namespace quorvel {

/// BackgroundScheduling on one thread of its own: timers fire there, one action at a time.
/// Scheduling and invalidating are safe from any thread; the destructor stops the thread after
/// the action under way, if any, has returned.
class ThreadBackgroundScheduler final : public BackgroundScheduling {
  public:
    ThreadBackgroundScheduler();
    ~ThreadBackgroundScheduler() override;

    std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration interval,
                                                      std::function<void()> action) override;

  private:
    struct Timer {
        std::chrono::steady_clock::duration interval;
        std::chrono::steady_clock::time_point due;
        std::shared_ptr<std::function<void()>> action;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::uint64_t, Timer> timers;
        std::uint64_t nextId = 1;
        bool stopping = false;
    };
    class Handle;

    void run();

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace quorvel
