/*
 * Checks a pipeline that one caller holds at a time: acquire() blocks while it is held, release()
 * frees it or passes it to the longest waiter, and a stop token ends a wait with
 * PipelineWaitCancelled. Waiting callers run on async threads while the test thread releases or
 * cancels. Each such step comes after waitForWaiters, since otherwise thread scheduling would
 * decide the arrival order, or whether anyone waits at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cloud/SerialPipeline.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

/// Waits (briefly, polling) until `count` callers queue in the pipeline.
void waitForWaiters(const SerialPipeline& pipeline, std::size_t count) {
    // The deadline turns a caller that never queues into a failed assertion instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
    while (pipeline.waiterCount() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(pipeline.waiterCount(), count);
}

TEST(SerialPipeline, AFreePipelineIsTakenAtOnceEvenWhenStopWasRequested) {
    SerialPipeline pipeline;
    std::stop_source stopped;
    stopped.request_stop();
    pipeline.acquire(stopped.get_token());
    EXPECT_TRUE(pipeline.isBusy());
    EXPECT_THROW(pipeline.acquire(stopped.get_token()), PipelineWaitCancelled)
        << "a held pipeline refuses a caller that is already stopped";
    pipeline.release();
    EXPECT_FALSE(pipeline.isBusy());
    // Would block for ever if the refused caller had been left as owner or the release had not
    // freed the pipeline.
    pipeline.acquire();
    pipeline.release();
}

TEST(SerialPipeline, WaitersAreHandedThePipelineInArrivalOrder) {
    SerialPipeline pipeline;
    pipeline.acquire();
    std::mutex logMutex;
    std::vector<std::string> log;
    auto waiter = [&](std::string name) {
        // The name is copied because the parameter dies when the outer lambda returns, while the
        // thread may still need it.
        return std::async(std::launch::async, [&, name] {
            pipeline.acquire();
            std::lock_guard lock(logMutex);
            log.push_back(name);
        });
    };
    auto a = waiter("A");
    waitForWaiters(pipeline, 1);
    auto b = waiter("B");
    waitForWaiters(pipeline, 2);

    pipeline.release();
    a.get();
    EXPECT_TRUE(pipeline.isBusy()) << "handed straight to A";
    // Releases on behalf of A, whose task ended still holding the pipeline. a.get() has to come
    // first, so that A is logged before B can be let in.
    pipeline.release();
    b.get();
    pipeline.release();
    EXPECT_FALSE(pipeline.isBusy());
    EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
}

TEST(SerialPipeline, ACancelledWaiterLeavesAndTheNextKeepsItsPlace) {
    SerialPipeline pipeline;
    pipeline.acquire();
    std::stop_source stopA;
    auto a = std::async(std::launch::async, [&] { pipeline.acquire(stopA.get_token()); });
    waitForWaiters(pipeline, 1);
    auto b = std::async(std::launch::async, [&] { pipeline.acquire(); });
    waitForWaiters(pipeline, 2);

    stopA.request_stop();
    EXPECT_THROW(a.get(), PipelineWaitCancelled);
    // A's exception has left acquire() by now, so A must already be off the queue: two waiters
    // less A leaves B.
    EXPECT_EQ(pipeline.waiterCount(), 1u);
    EXPECT_TRUE(pipeline.isBusy()) << "the holder is not disturbed";

    pipeline.release();
    b.get();
    pipeline.release();
    EXPECT_FALSE(pipeline.isBusy());
}

TEST(SerialPipeline, CancelsRacingHandOffsNeverLoseThePipeline) {
    // Each round, a waiter's stop races the holder's release; whichever wins, the waiter
    // either holds the pipeline (and releases it) or left the queue, and the pipeline ends
    // free, so no later caller could ever wait for ever.
    SerialPipeline pipeline;
    for (int round = 0; round < 200; ++round) {
        pipeline.acquire();
        // A stop request cannot be undone, so each round needs its own source.
        std::stop_source stop;
        auto waiter = std::async(std::launch::async, [&] {
            try {
                pipeline.acquire(stop.get_token());
            } catch (const PipelineWaitCancelled&) {
                return;
            }
            pipeline.release();
        });
        waitForWaiters(pipeline, 1);
        std::thread canceller([&] { stop.request_stop(); });
        pipeline.release();
        canceller.join();
        // Both threads must be finished before the checks, as a waiter that won the race holds the
        // pipeline until its own release.
        waiter.get();
        ASSERT_FALSE(pipeline.isBusy()) << "round " << round;
        ASSERT_EQ(pipeline.waiterCount(), 0u);
    }
}

}  // namespace
}  // namespace quorvel
