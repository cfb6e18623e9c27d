/*
 * Checks a scheduler that runs posted work, delayed work and repeating timers on the thread of a
 * context object, whichever thread asked for them. Requests wait until the test pumps the event
 * loop, and once the context is gone they are dropped. The tests also fix the finer rules: timers
 * whose intervals are multiples fire together, work posted during a firing waits until it is over,
 * and delays are not cut short.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "viewmodels/QtMainScheduler.h"

#include "support/QtEventLoop.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

using test::processEventsUntil;

class QtMainSchedulerTest : public ::testing::Test {
  protected:
    QObject context;
    QtMainScheduler scheduler{&context};
};

TEST_F(QtMainSchedulerTest, ARepeatingTimerFiresUntilInvalidated) {
    int fired = 0;
    auto timer = scheduler.scheduleRepeating(10ms, [&] { ++fired; });
    ASSERT_TRUE(processEventsUntil([&] { return fired >= 3; }));
    timer->invalidate();
    const int afterInvalidate = fired;
    // Goes on pumping and lets several 10 ms periods pass, so a timer still running would raise
    // the count.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(30);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, afterInvalidate);
}

TEST_F(QtMainSchedulerTest, ATimerMayCancelItselfWhileFiring) {
    int fired = 0;
    std::unique_ptr<ScheduledTimer> timer;
    timer = scheduler.scheduleRepeating(5ms, [&] {
        ++fired;
        // Destroys the timer's handle from within its own callback, so nothing after this line may
        // rely on the timer.
        timer.reset();
    });
    ASSERT_TRUE(processEventsUntil([&] { return fired >= 1; }));
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 1);
}

// The sync timer's minute rides on the heartbeat instead of waking the app on its own.
TEST_F(QtMainSchedulerTest, ATimerOfAMultipleIntervalFiresWithTheShorterOneAndOutlivesIt) {
    std::string log;
    // Set by a beat and cleared by a queued call, which can run only after control is back in the
    // event loop. The longer timer therefore sees it set only when both fire in the same pass.
    bool inBeatsFiring = false;
    bool rodeAlong = true;
    auto beat = scheduler.scheduleRepeating(20ms, [&] {
        log += 'b';
        inBeatsFiring = true;
        // Runs once this firing of the timers is over.
        QMetaObject::invokeMethod(
            &context, [&] { inBeatsFiring = false; }, Qt::QueuedConnection);
    });
    auto longer = scheduler.scheduleRepeating(60ms, [&] {
        log += 'l';
        rodeAlong = rodeAlong && inBeatsFiring;
    });
    ASSERT_TRUE(processEventsUntil([&] { return std::count(log.begin(), log.end(), 'l') >= 2; }));
    EXPECT_TRUE(rodeAlong) << log;
    // 60 / 20 = 3, so three beats come to each longer firing, and the beat's own callback goes
    // first.
    EXPECT_EQ(log.substr(0, 8), "bbblbbbl");

    beat->invalidate();
    const std::string atStop = log;
    const auto count = [](const std::string& text, char c) {
        return std::count(text.begin(), text.end(), c);
    };
    ASSERT_TRUE(processEventsUntil([&] { return count(log, 'l') >= count(atStop, 'l') + 2; }))
        << "it goes on by itself";
    EXPECT_EQ(count(log, 'b'), count(atStop, 'b')) << log;
}

// The sync timer is scheduled before the heartbeat starts; its minute still rides on it.
TEST_F(QtMainSchedulerTest, ATimerOfAMultipleIntervalScheduledFirstJoinsTheShorterOne) {
    std::string log;
    bool inBeatsFiring = false;
    bool rodeAlong = true;
    auto longer = scheduler.scheduleRepeating(60ms, [&] {
        log += 'l';
        rodeAlong = rodeAlong && inBeatsFiring;
    });
    auto beat = scheduler.scheduleRepeating(20ms, [&] {
        log += 'b';
        inBeatsFiring = true;
        QMetaObject::invokeMethod(
            &context, [&] { inBeatsFiring = false; }, Qt::QueuedConnection);
    });
    const auto count = [](const std::string& text, char c) {
        return std::count(text.begin(), text.end(), c);
    };
    ASSERT_TRUE(processEventsUntil([&] { return count(log, 'l') >= 3; }));
    EXPECT_TRUE(rodeAlong) << log;
    // The longer timer was started before the beat, and the stretch up to the second l is not
    // compared. In bbblbbblbbbl the second l is at 7 and the third at 11, so the four characters
    // from 8 on are checked.
    const auto second = log.find('l', log.find('l') + 1);
    const auto third = log.find('l', second + 1);
    EXPECT_EQ(log.substr(second + 1, third - second), "bbbl") << "one in three, as its interval";

    beat->invalidate();
    const std::string atStop = log;
    ASSERT_TRUE(processEventsUntil([&] { return count(log, 'l') >= count(atStop, 'l') + 2; }))
        << "it goes on by itself";
    EXPECT_EQ(count(log, 'b'), count(atStop, 'b')) << log;
}

// What a timer hands over while it fires (the tick's snapshot on its way to a view model, which
// has a scheduler of its own) runs after the firing, never inside it, in the order handed over
// across the thread's schedulers; work for a context gone meanwhile is dropped.
TEST_F(QtMainSchedulerTest, WorkHandedOverWhileATimerFiresRunsAfterTheFiringInOrder) {
    QObject viewContext;
    QtMainScheduler view(&viewContext);
    auto goneContext = std::make_unique<QObject>();
    QtMainScheduler gone(goneContext.get());
    std::string log;
    bool fired = false;
    auto timer = scheduler.scheduleRepeating(5ms, [&] {
        if (std::exchange(fired, true)) {
            return;
        }
        // d is posted while a runs, when b and c are already queued, so it comes last. f is
        // written inside the firing and leads; x is dropped with its context, which gives fabcd.
        scheduler.post([&] {
            log += 'a';
            view.post([&] { log += 'd'; });
        });
        gone.post([&] { log += 'x'; });
        view.post([&] { log += 'b'; });
        goneContext.reset();
        scheduler.post([&] { log += 'c'; });
        log += 'f';
    });
    ASSERT_TRUE(processEventsUntil([&] { return log.size() >= 5; })) << log;
    QCoreApplication::processEvents();
    EXPECT_EQ(log, "fabcd");
}

TEST_F(QtMainSchedulerTest, WorkPostedFromAnotherThreadRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    QThread* mainThread = QThread::currentThread();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            scheduler.post([&, i] {
                wrongThread = wrongThread || QThread::currentThread() != mainThread;
                order.push_back(i);
            });
        }
        scheduler.postAfter(20ms, [&] { order.push_back(99); });
    });
    // After the join all the work is queued and none has run, as only this thread pumps the
    // events.
    worker.join();
    ASSERT_TRUE(processEventsUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 99}));
    EXPECT_FALSE(wrongThread);
}

TEST_F(QtMainSchedulerTest, ATimerScheduledOnAWorkerFiresOnTheMainThreadUntilCancelledThere) {
    QThread* mainThread = QThread::currentThread();
    std::atomic<int> fired{0};
    std::atomic<bool> wrongThread{false};
    std::unique_ptr<ScheduledTimer> timer;
    std::thread worker([&] {
        timer = scheduler.scheduleRepeating(5ms, [&] {
            wrongThread = wrongThread || QThread::currentThread() != mainThread;
            ++fired;
        });
    });
    // The join also makes the worker's write to timer visible to this thread.
    worker.join();
    ASSERT_TRUE(processEventsUntil([&] { return fired >= 2; }));
    std::thread canceller([&] { timer->invalidate(); });
    canceller.join();
    // This thread was blocked in join during the cancel, so no firing can slip in before the count
    // is read.
    const int afterInvalidate = fired;
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, afterInvalidate) << "no firing after a cancel from another thread";
    EXPECT_FALSE(wrongThread);
}

TEST_F(QtMainSchedulerTest, CancelledDelayedWorkNeverRuns) {
    int ran = 0;
    // The jobs add 1, 10 and 100, so the sum tells which of them ran. The kept one has the longest
    // delay: by its turn the cancelled ones would have come due.
    WorkHandle cancelledEarly = scheduler.postAfter(5ms, [&] { ++ran; });
    EXPECT_TRUE(cancelledEarly.cancel());
    WorkHandle cancelledLater = scheduler.postAfter(20ms, [&] { ran += 10; });
    QCoreApplication::processEvents();  // the single-shot timer now exists
    EXPECT_TRUE(cancelledLater.cancel());
    WorkHandle kept = scheduler.postAfter(25ms, [&] { ran += 100; });
    ASSERT_TRUE(processEventsUntil([&] { return ran != 0; }));
    QThread::msleep(10);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 100);
    EXPECT_FALSE(kept.cancel()) << "work that ran cannot be cancelled";
}

// The quit waits a few seconds for the last sync: delayed work must never run before its delay,
// as Qt's coarse timers (its default above two seconds) may by up to a twentieth.
TEST_F(QtMainSchedulerTest, DelayedWorkNeverRunsEarly) {
    // Long enough for the coarse rounding to apply: a coarse timer could fire up to 2100 / 20 =
    // 105 ms early, at 1995 ms.
    constexpr auto kDelay = 2100ms;
    constexpr int kCount = 8;
    std::vector<qint64> early;
    int ran = 0;
    QElapsedTimer clock;
    clock.start();
    // Started at staggered moments, so that the coarse rounding falls both ways.
    for (int i = 0; i < kCount; ++i) {
        // Both clock readings are cut to whole milliseconds, which cannot make a full delay look
        // short: posted at 10.9 and run at 2110.9 reads as 10 and 2110, still 2100.
        const qint64 postedAt = clock.elapsed();
        scheduler.postAfter(kDelay, [&, postedAt] {
            const qint64 waited = clock.elapsed() - postedAt;
            if (waited < kDelay.count()) {
                early.push_back(waited);
            }
            ++ran;
        });
        // Starts this round's timer now rather than in one batch after the loop. Eight rounds of
        // 37 ms take about 300 ms, so the loop normally ends well before the first job is due.
        QCoreApplication::processEvents();
        QThread::msleep(37);
    }
    ASSERT_TRUE(processEventsUntil([&] { return ran == kCount; }));
    EXPECT_EQ(early, std::vector<qint64>{}) << "milliseconds waited by work that ran early";
}

TEST_F(QtMainSchedulerTest, PostingFromWorkersWhileTheContextIsDestroyedIsSafe) {
    // On the heap, so that it can be deleted at a chosen moment while the workers are still
    // posting.
    auto* shortLived = new QObject;
    QtMainScheduler local(shortLived);
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) {
        workers.emplace_back([&] {
            while (!stop) {
                local.post([&] { ++ran; });
                local.postAfter(0ms, [&] { ++ran; });
                local.scheduleRepeating(1ms, [&] { ++ran; })->invalidate();
            }
        });
    }
    QThread::msleep(5);
    QCoreApplication::processEvents();
    delete shortLived;
    // The work runs on this thread only, so the count stays put from here unless something
    // outlives the context.
    const int atDeletion = ran;
    QThread::msleep(5);
    stop = true;
    // The joins must come before local goes out of scope, and a std::thread still joinable at its
    // destruction ends the program.
    for (auto& worker : workers) {
        worker.join();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, atDeletion);
}

TEST_F(QtMainSchedulerTest, NothingRunsOnceTheContextIsGone) {
    int ran = 0;
    {
        // Both objects are gone before the event loop turns, so the posted work is still waiting
        // when its context ends.
        QObject shortLived;
        QtMainScheduler local(&shortLived);
        local.post([&] { ++ran; });
        local.postAfter(0ms, [&] { ++ran; });
    }
    QCoreApplication::processEvents();
    QThread::msleep(10);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace quorvel
