/*
 * Drives a debouncer on a worker whose time moves by hand, so delays pass when a test calls
 * advance() and start times compare as plain numbers. The fixture's request() schedules an
 * operation that notes the worker's time and then calls duringRun, through which a test acts from
 * inside a run. Expected times follow from the half-second delay and the sum of the advances
 * before it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "cloud/SyncDebouncer.h"
#include "support/ManualExecutor.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::ManualExecutor;

constexpr std::chrono::nanoseconds kDelay{500'000'000};

/// A debouncer on a hand-driven worker; each run records when it started and may, through
/// `duringRun`, act while it is running (as requests from other threads would).
struct DebouncerFixture {
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    // Must stay below executor: members are initialised in declaration order, and this one takes
    // the executor.
    SyncDebouncer debouncer{executor};
    std::vector<double> runs;
    std::function<void(int run)> duringRun;

    void request() {
        debouncer.schedule(kDelay, [this](std::stop_token) {
            runs.push_back(executor->now());
            if (duringRun)
                duringRun(static_cast<int>(runs.size()));
        });
    }
};

TEST(SyncDebouncer, RequestsCloserThanTheDelayGiveOneRunOneDelayAfterTheLast) {
    DebouncerFixture f;
    f.request();
    f.executor->advance(0.1);
    f.request();
    f.executor->advance(0.1);
    f.request();
    f.executor->advance(5);
    ASSERT_EQ(f.runs.size(), 1u);
    // Requests fall at 0, 0.1 and 0.2, and each restarts the wait, so the run starts at 0.2 + 0.5
    // = 0.7.
    EXPECT_NEAR(f.runs[0], 0.7, 1e-9);
}

TEST(SyncDebouncer, RequestsDuringARunGiveExactlyOneRerunWithoutDelay) {
    DebouncerFixture f;
    f.duringRun = [&](int run) {
        if (run == 1) {
            for (int i = 0; i < 5; ++i)
                f.request();
        }
        if (run == 2)
            f.request();  // during the rerun: one more
    };
    f.request();
    f.executor->advance(5);
    // The five requests in run 1 share one rerun, at the same 0.5 since no delay applies. Run 2
    // asks for run 3, which asks for nothing and ends the chain.
    EXPECT_EQ(f.runs, (std::vector<double>{0.5, 0.5, 0.5}));
}

TEST(SyncDebouncer, ARequestAfterTheRunWaitsTheDelayAgain) {
    DebouncerFixture f;
    f.request();
    f.executor->advance(1);
    f.request();
    f.executor->advance(5);
    EXPECT_EQ(f.runs, (std::vector<double>{0.5, 1.5}));
}

TEST(SyncDebouncer, CancelInTheQuietPeriodPreventsTheRun) {
    DebouncerFixture f;
    f.request();
    f.executor->advance(0.2);
    f.debouncer.cancel();
    f.executor->advance(5);
    EXPECT_TRUE(f.runs.empty());
    f.request();
    f.executor->advance(5);
    EXPECT_EQ(f.runs.size(), 1u) << "the debouncer works again after a cancel";
}

TEST(SyncDebouncer, CancelDuringARunDropsTheRerunAndStopsTheOperation) {
    DebouncerFixture f;
    bool stopSeen = false;
    f.debouncer.schedule(kDelay, [&](std::stop_token stop) {
        f.runs.push_back(f.executor->now());
        f.request();           // asks for a rerun ...
        f.debouncer.cancel();  // ... which the cancel drops
        // Read after the cancel but inside the same operation, so it shows that a running
        // operation can notice the stop.
        stopSeen = stop.stop_requested();
    });
    f.executor->advance(5);
    EXPECT_EQ(f.runs.size(), 1u);
    EXPECT_TRUE(stopSeen);
}

}  // namespace
}  // namespace quorvel
