/*
 * Checks how a subject that holds one current value delivers it to subscribers, on one thread and
 * across several. Subscribing calls the new callback with the current value at once; send updates
 * the value and passes it on. Deliveries run one at a time in the order of the sends, so a send
 * made during a callback is delivered after it. The threaded tests use latches to bring the
 * threads to a chosen point before the step under test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/concurrency/CurrentValueSubject.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(CurrentValueSubject, NewSubscriberGetsTheCurrentValueThenEachLaterOne) {
    CurrentValueSubject<int> subject(1);
    std::vector<int> first;
    auto a = subject.subscribe([&](int v) { first.push_back(v); });
    subject.send(2);
    std::vector<int> second;
    // Joins after 2 was sent, so it starts with 2 and does not see 1.
    auto b = subject.subscribe([&](int v) { second.push_back(v); });
    subject.send(3);
    a.cancel();
    subject.send(4);

    EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(subject.value(), 4);
}

TEST(CurrentValueSubject, ASendFromInsideACallbackIsDeliveredAfterItInOrder) {
    CurrentValueSubject<int> subject(0);
    std::vector<std::pair<char, int>> log;
    auto a = subject.subscribe([&](int v) {
        log.emplace_back('a', v);
        if (v == 1) {
            // Returns before 2 is delivered. Immediate delivery would log a1, a2, b2, b1 and leave
            // b with the stale 1.
            subject.send(2);
        }
    });
    auto b = subject.subscribe([&](int v) { log.emplace_back('b', v); });
    // Drops the 0 that both subscribers got on subscribing.
    log.clear();
    subject.send(1);

    // Every subscriber sees 1 before anyone sees 2: no subscriber is left with a stale value.
    EXPECT_EQ(log, (std::vector<std::pair<char, int>>{{'a', 1}, {'b', 1}, {'a', 2}, {'b', 2}}));
    EXPECT_EQ(subject.value(), 2);
}

TEST(CurrentValueSubject, CancellingFromInsideItsOwnCallbackStopsLaterDeliveries) {
    CurrentValueSubject<int> subject(0);
    // Declared before the callback that captures it. The call with 0 runs inside subscribe, before
    // the assignment, so the callback cancels only at 1, when the handle is in place. That cancel
    // must not wait for the running callback, which is its own caller.
    Subscription subscription;
    std::vector<int> seen;
    subscription = subject.subscribe([&](int v) {
        seen.push_back(v);
        if (v == 1) {
            subscription.cancel();
        }
    });
    subject.send(1);
    subject.send(2);
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

// The deadlock this guards against: a subscriber takes the record lock while another thread
// holds the record lock and sends. Neither thread may wait for the other.
TEST(CurrentValueSubject, ASenderHoldingALockNeverWaitsForACallbackThatWantsThatLock) {
    CurrentValueSubject<int> subject(0);
    std::recursive_mutex recordLock;
    std::latch callbackWaiting(1);
    std::mutex seenMutex;
    std::vector<int> seen;
    auto subscription = subject.subscribe([&](int v) {
        if (v == 1) {
            // Counted down before locking, because the main thread waits for this while it holds
            // the lock.
            callbackWaiting.count_down();
            std::lock_guard records(recordLock);
        }
        std::lock_guard lock(seenMutex);
        seen.push_back(v);
    });

    std::thread worker;
    {
        std::lock_guard records(recordLock);
        worker = std::thread([&] { subject.send(1); });
        callbackWaiting.wait();
        // The worker is inside the callback, blocked on the record lock we hold.
        subject.send(2);
        // The value is already 2 while the callback for 1 is still blocked.
        EXPECT_EQ(subject.value(), 2);
    }
    // Joined after the lock is released: the worker needs that lock to finish, so a join inside
    // the block would hang.
    worker.join();

    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(CurrentValueSubject, ValuesFromEachThreadArriveInOrderOnceAndTheLastMatchesTheValue) {
    struct Tagged {
        int thread;
        int n;
    };
    // Thread -1 marks the initial value, which the callback keeps out of the lists.
    CurrentValueSubject<Tagged> subject({-1, -1});
    constexpr int kThreads = 3;
    constexpr int kSends = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<bool> overlapping{false};
    std::atomic<int> inside{0};
    Tagged last{-1, -1};
    // No lock in the callback: deliveries never overlap, so the plain vectors are safe, and
    // ThreadSanitizer checks that claim.
    auto subscription = subject.subscribe([&](const Tagged& t) {
        // A count other than zero on entry means another delivery is still inside the callback.
        if (inside.fetch_add(1) != 0) {
            overlapping = true;
        }
        if (t.thread >= 0) {
            seen[static_cast<std::size_t>(t.thread)].push_back(t.n);
        }
        last = t;
        inside.fetch_sub(1);
    });
    std::latch go(kThreads);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            // Holds the senders back until all three are running, so that their sends compete.
            go.arrive_and_wait();
            for (int n = 0; n < kSends; ++n) {
                subject.send({t, n});
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }

    EXPECT_FALSE(overlapping);
    for (const auto& values : seen) {
        // All 2000 values of a thread must arrive, none dropped or merged; the order between
        // threads is left open.
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kSends));
        for (int n = 0; n < kSends; ++n) {
            ASSERT_EQ(values[static_cast<std::size_t>(n)], n);
        }
    }
    // Whichever thread sent last, the last delivery must be the stored value, or a subscriber
    // would keep a stale one.
    EXPECT_EQ(last.thread, subject.value().thread);
    EXPECT_EQ(last.n, subject.value().n);
}

TEST(CurrentValueSubject, CancelWaitsForTheCallbackRunningOnAnotherThread) {
    CurrentValueSubject<int> subject(0);
    std::latch entered(1);
    std::atomic<bool> callbackEnded{false};
    std::atomic<int> calls{0};
    auto subscription = subject.subscribe([&](int v) {
        ++calls;
        if (v == 1) {
            entered.count_down();
            // Keeps the callback running so that cancel arrives during it; a cancel that did not
            // wait would return with the flag still false.
            std::this_thread::sleep_for(50ms);
            callbackEnded = true;
        }
    });
    std::thread sender([&] { subject.send(1); });
    entered.wait();
    subscription.cancel();
    // What the callback uses may be released now.
    EXPECT_TRUE(callbackEnded);
    sender.join();
    subject.send(2);
    // One call for 0 on subscribing and one for 1; the 2 was sent after the cancel.
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace quorvel
