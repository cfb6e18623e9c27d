/*
 * Checks that work started through a hop runs on a SerialWorkQueue worker, and that its result, or
 * a value published from another thread, comes back on the thread that runs the test. The
 * callbacks record thread identities and values, and the tests then pump the Qt event loop,
 * because nothing is delivered until that loop turns. The hop is tied to an owner object, and a
 * result that arrives after the owner's end is dropped.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <latch>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/SerialWorkQueue.h"
#include "support/QtEventLoop.h"
#include "viewmodels/MainThreadHop.h"

namespace quorvel {
namespace {

using test::processEventsUntil;

class MainThreadHopTest : public ::testing::Test {
  protected:
    // Held by pointer so that a test can end the owner early while the hop and the worker live on.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    MainThreadHop hop{owner.get()};
    SerialWorkQueue worker;
    QThread* const mainThread = QThread::currentThread();
};

TEST_F(MainThreadHopTest, WorkRunsOnTheWorkerAndItsResultReachesTheMainThreadLater) {
    // Each flag starts at the value the test rejects, so a callback that never ran cannot pass.
    std::atomic<bool> workOnMain{true};
    std::atomic<bool> stopPossible{false};
    bool doneOnMain = false;
    std::string result;
    hop.runThenCallback(
        worker,
        [&](std::stop_token stop) {
            workOnMain = QThread::currentThread() == mainThread;
            stopPossible = stop.stop_possible();
            return std::string("answer");
        },
        [&](std::string value) {
            doneOnMain = QThread::currentThread() == mainThread;
            result = std::move(value);
        });
    ASSERT_TRUE(processEventsUntil([&] { return !result.empty(); }));
    EXPECT_FALSE(workOnMain);
    EXPECT_TRUE(stopPossible) << "work that takes a stop token gets the worker's";
    EXPECT_TRUE(doneOnMain);
    EXPECT_EQ(result, "answer");

    // Work without a stop token is run as it is.
    int plain = 0;
    hop.runThenCallback(
        worker, [] { return 7; }, [&](int value) { plain = value; });
    ASSERT_TRUE(processEventsUntil([&] { return plain == 7; }));
}

TEST_F(MainThreadHopTest, AResultForAnOwnerThatIsGoneIsDropped) {
    std::latch started(1);
    std::latch release(1);
    std::atomic<bool> workRan{false};
    bool delivered = false;
    hop.runThenCallback(
        worker,
        [&] {
            started.count_down();
            release.wait();
            workRan = true;
            return 1;
        },
        [&](int) { delivered = true; });
    // The owner must go while the work is running: started proves that the work has begun, and
    // release keeps it from returning until the reset is done.
    started.wait();
    owner.reset();
    release.count_down();
    worker.shutdown();  // the work has ended and its result is on its way
    ASSERT_TRUE(workRan);
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

TEST_F(MainThreadHopTest, ValuesPublishedOnAnotherThreadArriveInOrderOnTheMainThread) {
    std::vector<int> received;
    bool allOnMain = true;
    const auto receive = hop.deliverTo<int>([&](const int& value) {
        allOnMain = allOnMain && QThread::currentThread() == mainThread;
        received.push_back(value);
    });
    std::thread publisher([&] {
        for (int value = 0; value < 3; ++value) {
            receive(value);
        }
    });
    publisher.join();
    // The publisher has joined, but this thread has not turned its event loop yet, so the values
    // are still queued.
    EXPECT_TRUE(received.empty()) << "nothing runs inside the publisher";
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(allOnMain);
}

}  // namespace
}  // namespace quorvel
