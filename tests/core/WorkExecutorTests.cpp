/*
 * Checks two executors that share the same way of posting, delaying and cancelling work: one that
 * runs work when the test advances it, and one that runs it on a thread of its own. The manual one
 * is tested with plain variables. The threaded one needs latches, promises and atomics to bring
 * both threads to a known point before a check. Both end with a shutdown that drops waiting work
 * and signals a stop token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/SerialWorkQueue.h"
#include "support/ManualExecutor.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::ManualExecutor;

TEST(ManualExecutor, RunsDueWorkInOrderAndSkipsCancelledWork) {
    ManualExecutor executor;
    std::vector<std::string> log;
    executor.postAfter(2s, [&] { log.push_back("b@2"); });
    WorkHandle cancelled = executor.postAfter(1s, [&] { log.push_back("cancelled"); });
    executor.postAfter(1s, [&] {
        log.push_back("a@1");
        // Posted at time 1 with no delay, so it has to run before the work due at 2, although that
        // was queued much earlier.
        executor.post([&] { log.push_back("posted@1"); });
    });
    executor.postAfter(5s, [&] { log.push_back("late"); });

    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel()) << "a second cancel changes nothing";
    executor.advance(2);

    EXPECT_EQ(log, (std::vector<std::string>{"a@1", "posted@1", "b@2"}));
    EXPECT_EQ(executor.pendingCount(), 1u);
}

TEST(ManualExecutor, ShutdownDropsWaitingWorkAndRequestsStop) {
    ManualExecutor executor;
    bool ran = false;
    WorkHandle waiting = executor.postAfter(1s, [&] { ran = true; });
    executor.shutdown();
    // Posting after shutdown still returns a handle, but one that is already cancelled.
    WorkHandle late = executor.post([&] { ran = true; });
    executor.advance(2);

    EXPECT_FALSE(ran);
    EXPECT_TRUE(waiting.isCancelled());
    EXPECT_TRUE(late.isCancelled());
    EXPECT_TRUE(executor.stopToken().stop_requested());
}

TEST(SerialWorkQueue, RunsWorkOneAtATimeOffTheCallerThreadInDueOrder) {
    SerialWorkQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    std::promise<void> done;
    auto record = [&](int n) {
        return [&, n] {
            // The counter's previous value is nonzero only if another item is between its own add
            // and subtract, which means two items overlap.
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            if (std::this_thread::get_id() == caller) {
                onCaller = true;
            }
            // Keeps each item inside the counted section for a while, so that an overlap would
            // have time to show.
            std::this_thread::sleep_for(1ms);
            {
                std::lock_guard lock(mutex);
                order.push_back(n);
            }
            running.fetch_sub(1);
        };
    };
    // The delayed items are posted in reverse, so the order 1, 2, 3, 4 has to come from due times.
    // The item at 90 ms comes last and tells the test that the others are done.
    queue.postAfter(60ms, record(4));
    queue.postAfter(30ms, record(3));
    queue.post(record(1));
    queue.post(record(2));
    queue.postAfter(90ms, [&] { done.set_value(); });

    ASSERT_EQ(done.get_future().wait_for(test::scaled(5s)), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onCaller);
}

TEST(SerialWorkQueue, CancelledDelayedWorkNeverRunsAndStartedWorkCannotBeCancelled) {
    SerialWorkQueue queue;
    std::atomic<bool> cancelledRan{false};
    std::latch started(1);
    std::promise<void> release;
    // A shared future can be copied, so the work holds its own copy to wait on.
    auto released = release.get_future().share();
    WorkHandle cancelled = queue.postAfter(50ms, [&] { cancelledRan = true; });
    WorkHandle running = queue.post([&, released] {
        started.count_down();
        released.wait();
    });
    // Without this wait the cancel below could reach the work before it had begun, and then
    // succeed.
    started.wait();

    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(running.cancel()) << "work that has begun runs to its end";
    release.set_value();
    std::promise<void> after;
    // Due later than the cancelled item was, so once this has run, the cancelled one would already
    // have had its turn.
    queue.postAfter(100ms, [&] { after.set_value(); });
    ASSERT_EQ(after.get_future().wait_for(test::scaled(5s)), std::future_status::ready);
    EXPECT_FALSE(cancelledRan);
}

TEST(SerialWorkQueue, ShutdownStopsRunningWorkJoinsAndDropsTheRest) {
    auto queue = std::make_unique<SerialWorkQueue>();
    std::latch started(1);
    std::atomic<bool> sawStop{false};
    std::atomic<bool> laterRan{false};
    // Stands for a request in flight that watches the stop token, as a transfer does.
    queue->post([&, token = queue->stopToken()] {
        started.count_down();
        while (!token.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        sawStop = true;
    });
    // Falls due while the worker is still busy with the loop, so it is waiting when shutdown
    // begins.
    WorkHandle later = queue->postAfter(10ms, [&] { laterRan = true; });
    started.wait();

    const auto begin = std::chrono::steady_clock::now();
    queue->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, test::scaled(2s));
    EXPECT_TRUE(sawStop) << "shutdown returns only after the running work ended";
    EXPECT_FALSE(laterRan);
    EXPECT_TRUE(later.isCancelled());
    EXPECT_TRUE(queue->post([&] { laterRan = true; }).isCancelled());
    queue.reset();  // a second shutdown, from the destructor, is harmless
    EXPECT_FALSE(laterRan);
}

}  // namespace
}  // namespace quorvel
