/*
 * Drives a scheduler whose time moves when a test calls advance, so delays of seconds run at once
 * and give the same result on each run. Work is posted with or without a delay, or as a repeating
 * timer, and advance then runs what falls due while moving the clock to each due time. The tests
 * watch the effects through captured logs and counters, and through the pending and active timer
 * counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VirtualScheduler.h"

namespace quorvel {
namespace {

using test::VirtualScheduler;
using namespace std::chrono_literals;

TEST(VirtualScheduler, RunsDueWorkInTimeOrderWithTheClockAtEachDueTime) {
    auto clock = std::make_shared<test::FakeClock>();
    VirtualScheduler scheduler(dateFromUnixSeconds(1000), clock);
    std::vector<std::string> log;
    auto note = [&](std::string label) {
        // The label is copied because the parameter is gone when note returns, while the log and
        // clock are captured by reference and read when the work runs.
        return [&, label] {
            log.push_back(
                label + "@" +
                std::to_string(int(secondsBetween(dateFromUnixSeconds(1000), clock->now()))));
        };
    };
    scheduler.postAfter(3s, note("c"));
    scheduler.postAfter(1s, note("a"));
    scheduler.postAfter(1s, note("b"));  // same time: in order of posting
    scheduler.post(note("now"));
    scheduler.postAfter(5s, note("late"));

    // The end of the span is included: work due at exactly 3 runs, and work due at 5 stays
    // pending.
    scheduler.advance(3);

    EXPECT_EQ(log, (std::vector<std::string>{"now@0", "a@1", "b@1", "c@3"}));
    EXPECT_EQ(clock->now(), dateFromUnixSeconds(1003));
    EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST(VirtualScheduler, WorkPostedWhileRunningRunsWhenItFallsDueInTheSameAdvance) {
    VirtualScheduler scheduler;
    std::vector<int> log;
    scheduler.postAfter(1s, [&] {
        log.push_back(1);
        scheduler.post([&] { log.push_back(2); });
        // Due at 1 + 2 = 3, counted from the running work's own time, so the first advance to 2
        // leaves it waiting.
        scheduler.postAfter(2s, [&] { log.push_back(3); });
    });
    scheduler.advance(2);
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    scheduler.advance(1);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualScheduler, TimersRepeatWithoutDriftUntilInvalidatedOrReleased) {
    VirtualScheduler scheduler;
    std::vector<double> firings;
    auto timer = scheduler.scheduleRepeating(
        2s, [&] { firings.push_back(secondsBetween(Date{}, scheduler.now())); });
    int other = 0;
    auto released = scheduler.scheduleRepeating(1s, [&] { ++other; });

    scheduler.advance(1.5);
    EXPECT_TRUE(firings.empty());
    // Time goes from 1.5 to 6.5, which passes 2, 4 and 6 for one timer and completes six firings
    // of the other.
    scheduler.advance(5);
    EXPECT_EQ(firings, (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(other, 6);

    released.reset();
    timer->invalidate();
    scheduler.advance(10);
    EXPECT_EQ(firings.size(), 3u);
    EXPECT_EQ(other, 6);
    EXPECT_EQ(scheduler.activeTimerCount(), 0u);
}

TEST(VirtualScheduler, ATimerMayInvalidateItselfWhileFiring) {
    VirtualScheduler scheduler;
    int count = 0;
    // Declared before it is assigned so that the callback can capture it by reference and reach
    // the handle later.
    std::unique_ptr<ScheduledTimer> timer;
    timer = scheduler.scheduleRepeating(1s, [&] {
        if (++count == 2) {
            timer->invalidate();
        }
    });
    scheduler.advance(5);
    EXPECT_EQ(count, 2);
}

TEST(VirtualScheduler, CancelledDelayedWorkNeverRunsAndIsNotPending) {
    VirtualScheduler scheduler;
    std::vector<int> log;
    WorkHandle first = scheduler.postAfter(1s, [&] { log.push_back(1); });
    scheduler.postAfter(2s, [&] { log.push_back(2); });
    EXPECT_TRUE(first.cancel());
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    scheduler.advance(3);
    EXPECT_EQ(log, (std::vector<int>{2}));
    EXPECT_FALSE(first.cancel());
}

}  // namespace
}  // namespace quorvel
