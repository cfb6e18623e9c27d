/*
 * Drives the screen lock probe and the sleep monitor against a fake logind on a private bus, so
 * the host's own session and sleep state play no part. The probe is asked on the test's thread,
 * with a budget and a clock that the test may set, and its answers are compared with the hint the
 * fake holds. The monitor's path has two stages: a logind signal makes it post work to the
 * queueing scheduler, and the callback runs once the test drains that queue. A test therefore
 * emits, waits for the post, checks what must not have happened yet, and then drains. The fake's
 * counters of calls, inhibit requests and held inhibitors serve both as evidence and as points to
 * synchronise on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ScreenLockStatusProvider.h"
#include "platform/SleepMonitor.h"
#include "support/FakeLogind.h"
#include "support/Fakes.h"
#include "support/PrivateBus.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::FakeLogind;
using test::PrivateBus;

// Stands in for the main run loop: queues posted work (from any thread) and runs it when the
// test says so, on the test's own thread.
class QueueScheduler final : public MainScheduling {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        posted_.notify_all();
    }
    // The delay is dropped: the work is queued at once, and the default handle has no tie to the
    // queued item.
    WorkHandle postAfter(Duration /*delay*/, std::function<void()> work) override {
        post(std::move(work));
        return {};
    }
    // An unexpected timer fails the test at this point, and the caller gets null instead of a
    // timer.
    std::unique_ptr<ScheduledTimer> scheduleRepeating(Duration /*interval*/,
                                                      std::function<void()> /*action*/) override {
        ADD_FAILURE() << "no timers expected here";
        return nullptr;
    }

    /// Waits until `count` items are queued; false after `limit`, scaled to the build and load.
    bool waitForPending(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a post that came before the wait is not
        // missed. The count is of items queued now, not of posts so far: it starts from zero again
        // after runPending().
        return posted_.wait_for(lock, test::scaled(limit), [&] { return queue_.size() >= count; });
    }

    /// Runs what is queued now, in order.
    void runPending() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            // Swapping under the lock and running outside it lets an item call post() without
            // deadlocking on the mutex. What it posts stays queued for the next runPending().
            work.swap(queue_);
        }
        for (auto& item : work) {
            item();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// Sanitizer builds under a parallel ctest can take longer than the app's quarter second for a
// round trip; the tests that expect an answer must not read a slow machine as a slow logind.
ScreenLockProbeTiming generousTiming() {
    ScreenLockProbeTiming timing;
    timing.budget = test::scaled(10s);
    return timing;
}

// A steady clock the test moves by hand, for the probe's retry timing.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    // Without a budget the generous one stays, so that only tests about slowness can run into the
    // limit.
    ScreenLockProbeTiming timing(std::optional<std::chrono::milliseconds> budget = {}) {
        ScreenLockProbeTiming timing = generousTiming();
        if (budget) {
            timing.budget = *budget;
        }
        // The probe reads this object through the captured pointer, so the clock must stay where
        // it is and outlive the probe. The tests declare it first for that reason.
        timing.now = [this] { return now; };
        return timing;
    }
};

std::string missingBusAddress() {
    return PrivateBus::addressFor("/nonexistent/orbenu-test/bus");
}

// --- Screen lock probe -----------------------------------------------------------------------

class LockProbeTest : public ::testing::Test {
  protected:
    // The order matters: the fake takes its address from the bus, and destruction in reverse lets
    // the fake go before the bus does.
    PrivateBus bus;
    FakeLogind logind{bus.address()};
};

struct LockCase {
    // Becomes the last part of the test's name, so it may hold only characters that GoogleTest
    // accepts there.
    const char* name;
    bool callerHasSession;
    bool hasDisplaySession;
    bool lockedHint;
    bool expectedLocked;
};

class LockProbeCases : public LockProbeTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockProbeCases, ReadsTheLockedHintOfTheUsersSession) {
    const LockCase& c = GetParam();
    // The fake is set up before the probe exists, so the answer comes from the probe's first read
    // and not from a later signal.
    logind.setCallerHasSession(c.callerHasSession);
    logind.setHasDisplaySession(c.hasDisplaySession);
    logind.setLockedHint(c.lockedHint);
    ScreenLockStatusProvider probe(bus.address(), generousTiming());
    EXPECT_EQ(probe.isScreenLocked(), c.expectedLocked);
}

// The last two rows differ only in the display session. Both have the hint set, yet without any
// session the answer is unlocked, which shows that the hint counts only through a session.
INSTANTIATE_TEST_SUITE_P(
    Sessions, LockProbeCases,
    ::testing::Values(LockCase{"CallersSessionLocked", true, true, true, true},
                      LockCase{"CallersSessionUnlocked", true, true, false, false},
                      LockCase{"DisplaySessionWhenCallerHasNone", false, true, true, true},
                      LockCase{"NoSessionAtAllReadsUnlocked", false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks the probe, as the tick does, until it answers `expected`; a signal reaches the probe's
// socket a moment after the fake has sent it.
bool answersWithin(ScreenLockStatusProvider& probe, bool expected,
                   std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(limit);
    // The deadline is looked at only after a wrong answer, so the probe is asked at least once
    // however late the thread is scheduled.
    while (probe.isScreenLocked() != expected) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(LockProbeTest, FollowsTheHintFromLogindsSignalsWithoutAskingAgain) {
    ScreenLockStatusProvider probe(bus.address(), generousTiming());
    EXPECT_FALSE(probe.isScreenLocked());
    // Taken after the first answer, so that the calls of the initial lookup are part of the
    // baseline.
    const int callsAfterFirstTick = logind.callCount();

    // The hint goes true, false, true, so neither a cached first answer nor a single handled
    // signal would pass.
    logind.setLockedHint(true);
    EXPECT_TRUE(answersWithin(probe, true));
    logind.setLockedHint(false);
    EXPECT_TRUE(answersWithin(probe, false));
    logind.setLockedHint(true);
    EXPECT_TRUE(answersWithin(probe, true));
    for (int tick = 0; tick < 20; ++tick) {
        EXPECT_TRUE(probe.isScreenLocked());
    }
    // The session and the hint are read once; every later answer comes from the signals.
    EXPECT_EQ(logind.callCount(), callsAfterFirstTick);
}

TEST_F(LockProbeTest, ALookalikeSignalFromAnotherClientIsIgnored) {
    ScreenLockStatusProvider probe(bus.address(), generousTiming());
    ASSERT_FALSE(probe.isScreenLocked());

    // A connection of its own gives the signal a different sender. Path, interface and member are
    // the ones a session's real change would have, so the sender is what tells them apart.
    sdbus::Bus impostor;
    ASSERT_GE(sdbus::connect(bus.address(), impostor), 0);
    sd_bus_message* signal = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(impostor.get(), &signal, FakeLogind::kSessionPath,
                                        "org.freedesktop.DBus.Properties", "PropertiesChanged"),
              0);
    sdbus::Message owned(signal);
    // The body reads: the interface name, a dictionary of 1 entry mapping "LockedHint" to a
    // boolean variant of 1 (locked), and a list of 0 invalidated names. Were it believed, the
    // probe would answer true.
    ASSERT_GE(sd_bus_message_append(signal, "sa{sv}as", "org.freedesktop.login1.Session", 1,
                                    "LockedHint", "b", 1, 0),
              0);
    ASSERT_GE(sd_bus_send(impostor.get(), signal, nullptr), 0);
    // A round trip of the impostor's own: the bus has passed the signal on before it answers.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(impostor.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", &error, &reply, ""),
              0);
    sdbus::Message ownedReply(reply);
    sd_bus_error_free(&error);
    // That nothing happens cannot be waited for, so a fixed pause gives the signal time to reach
    // the probe's socket before the probe is asked.
    std::this_thread::sleep_for(50ms);

    EXPECT_FALSE(probe.isScreenLocked());
}

TEST_F(LockProbeTest, AnEndedSessionIsLookedUpAgain) {
    ScreenLockStatusProvider probe(bus.address(), generousTiming());
    EXPECT_FALSE(probe.isScreenLocked());
    const int callsBefore = logind.callCount();
    // The removal is sent before the hint changes, so the probe has to let go of the session it
    // knew and find it anew.
    logind.emitSessionRemoved();
    logind.setLockedHint(true);
    EXPECT_TRUE(answersWithin(probe, true));
    // Two more calls are one for the session and one for its hint. The right answer alone would
    // not prove a new lookup, since the changed hint is also signalled.
    EXPECT_TRUE(logind.waitFor([&] { return logind.callCount() >= callsBefore + 2; }))
        << "the session was not looked up again";
}

TEST(LockProbe, FollowsARestartedLogindWithoutWaitingForTheRetry) {
    PrivateBus bus;
    ManualClock clock;
    ScreenLockStatusProvider probe(bus.address(), clock.timing());
    // The fake appears only after the probe was built, so the probe cannot have found it during
    // construction.
    auto logind = std::make_unique<FakeLogind>(bus.address());
    logind->setLockedHint(true);
    // The clock stands still: no answer below may come from the 30-second retry.
    EXPECT_TRUE(answersWithin(probe, true));

    // The hint was last true, and no signal says otherwise. The probe must drop that answer
    // because logind has left the bus.
    logind.reset();
    EXPECT_TRUE(answersWithin(probe, false)) << "a gone logind still reads locked";

    logind = std::make_unique<FakeLogind>(bus.address());
    logind->setLockedHint(true);
    EXPECT_TRUE(answersWithin(probe, true)) << "the restarted logind was not asked";
    // The new fake has a connection of its own, so signals must now be accepted from a different
    // sender than before the restart.
    logind->setLockedHint(false);
    EXPECT_TRUE(answersWithin(probe, false)) << "the restarted logind's signals are not followed";
}

TEST(LockProbe, ReadsUnlockedWithoutAnyBus) {
    ScreenLockStatusProvider probe(missingBusAddress(), generousTiming());
    EXPECT_FALSE(probe.isScreenLocked());
    // The second question meets the state left behind by the failed connection, which must read
    // unlocked as well.
    EXPECT_FALSE(probe.isScreenLocked());
}

TEST(LockProbe, ReadsUnlockedWhenLogindIsNotOnTheBus) {
    PrivateBus bus;
    // Here the connection succeeds and it is the call to logind that has nobody to answer it,
    // unlike the test without a bus.
    ScreenLockStatusProvider probe(bus.address(), generousTiming());
    EXPECT_FALSE(probe.isScreenLocked());
}

TEST_F(LockProbeTest, SlowLogindReadsUnlockedWithinTheBudgetAndIsAskedAgainOnlyLater) {
    // With the hint set, an unlocked reading can only mean that the answer did not arrive in time.
    logind.setLockedHint(true);
    logind.setManagerReplyDelay(60s);
    ManualClock clock;
    // Long enough for the answer after the retry on a loaded machine, far below the delay.
    const auto budget = test::scaled(2s);
    ScreenLockStatusProvider probe(bus.address(), clock.timing(budget));

    // The probe's own clock stands still here, so the time spent waiting is measured on the real
    // one.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe.isScreenLocked());
    EXPECT_LT(std::chrono::steady_clock::now() - started, budget + test::scaled(3s));

    logind.setManagerReplyDelay(0ms);
    // The first call has to be counted before the baseline is taken, or its late arrival would
    // look like an early retry.
    ASSERT_TRUE(logind.waitFor([&] { return logind.callCount() >= 1; }));
    const int callsBefore = logind.callCount();
    // 29 seconds after the failure is one short of the 30-second retry, so the answer stays
    // unlocked and the call count must not move.
    clock.now += 29s;
    EXPECT_FALSE(probe.isScreenLocked());
    EXPECT_EQ(logind.callCount(), callsBefore) << "asked logind again before the retry was due";

    // 29 + 1 makes exactly 30 seconds: the retry is due at the limit itself, not just past it.
    clock.now += 1s;
    EXPECT_TRUE(probe.isScreenLocked());
}

TEST(LockProbe, FindsTheBusOnceItAppears) {
    test::TempBusDirectory directory;
    // The path is fixed before anything listens on it, so the probe and the later bus agree on the
    // address.
    const auto socket = directory.path() / "bus";
    ManualClock clock;
    ScreenLockStatusProvider probe(PrivateBus::addressFor(socket), clock.timing());
    EXPECT_FALSE(probe.isScreenLocked());

    PrivateBus bus(socket);
    FakeLogind logind(bus.address());
    logind.setLockedHint(true);
    // One second after the failed attempt the bus is there and the hint is set, yet the probe
    // still answers unlocked. With no connection, no signal can tell it of the change, so it waits
    // for the retry at 30 seconds; the next step brings the clock to 31.
    clock.now += 1s;
    EXPECT_FALSE(probe.isScreenLocked());
    clock.now += 30s;
    EXPECT_TRUE(probe.isScreenLocked());
}

// --- Sleep monitor ---------------------------------------------------------------------------

class SleepMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The callbacks write plain fields without a lock. That works because they run inside
        // runPending() on the test's thread, which the recorded thread id lets a test confirm.
        monitor->setOnWillSleep([this] {
            ++willSleepCalls;
            callbackThread = std::this_thread::get_id();
            // Sampled inside the callback, since the inhibitor is given up soon after it returns.
            inhibitorsHeldDuringWillSleep = logind.heldInhibitors();
        });
        monitor->setOnDidWake([this] {
            ++didWakeCalls;
            callbackThread = std::this_thread::get_id();
        });
    }

    // Returns once the monitor listens: it subscribes before it asks for its inhibitor.
    void startAndWaitUntilListening(std::size_t inhibitRequestsBefore = 0) {
        monitor->startMonitoring();
        // The fake keeps the requests of earlier runs, so a restart passes the number already
        // made: with 1, this waits for the second. A failing ASSERT leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(logind.waitFor(
            [&] { return logind.inhibitRequests().size() > inhibitRequestsBefore; }));
    }

    void sendAndAwait(bool sleeping, std::size_t pendingAfterwards = 1) {
        logind.emitPrepareForSleep(sleeping);
        // The number is the whole length of the queue, so items not yet run have to be included in
        // it.
        ASSERT_TRUE(scheduler->waitForPending(pendingAfterwards));
    }

    PrivateBus bus;
    FakeLogind logind{bus.address()};
    std::shared_ptr<QueueScheduler> scheduler = std::make_shared<QueueScheduler>();
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // Declared after the bus, the fake, the scheduler and the logger, so it is built from finished
    // objects and destroyed before them.
    std::unique_ptr<SleepMonitor> monitor =
        std::make_unique<SleepMonitor>(scheduler, logger, bus.address());
    int willSleepCalls = 0;
    int didWakeCalls = 0;
    // Minus one means that the callback never ran, which keeps that case apart from running with 0
    // inhibitors held.
    int inhibitorsHeldDuringWillSleep = -1;
    std::thread::id callbackThread;
};

TEST_F(SleepMonitorTest, SleepAndWakeGiveOneCallbackEachOnTheMainThread) {
    startAndWaitUntilListening();

    sendAndAwait(true);
    EXPECT_EQ(willSleepCalls, 0) << "called before the main loop ran it";
    scheduler->runPending();
    EXPECT_EQ(willSleepCalls, 1);
    EXPECT_EQ(callbackThread, std::this_thread::get_id());

    sendAndAwait(false);
    scheduler->runPending();
    EXPECT_EQ(willSleepCalls, 1);
    EXPECT_EQ(didWakeCalls, 1);
    EXPECT_EQ(callbackThread, std::this_thread::get_id());
    EXPECT_TRUE(logger->infos.empty());
}

TEST_F(SleepMonitorTest, HoldsADelayInhibitorUntilTheLastTickBeforeSleepHasRun) {
    startAndWaitUntilListening();
    ASSERT_TRUE(logind.waitFor([&] { return logind.heldInhibitors() == 1; }));
    const auto request = logind.inhibitRequests().front();
    EXPECT_EQ(request.what, "sleep");
    EXPECT_EQ(request.who, "Orbenu");
    EXPECT_EQ(request.mode, "delay");
    EXPECT_FALSE(request.why.empty());

    sendAndAwait(true);
    // The signal has been handled, as the post shows, but the callback has not run. Releasing now
    // would let the machine sleep before the last tick.
    EXPECT_EQ(logind.heldInhibitors(), 1);
    scheduler->runPending();
    EXPECT_EQ(inhibitorsHeldDuringWillSleep, 1);
    EXPECT_TRUE(logind.waitFor([&] { return logind.heldInhibitors() == 0; }));

    sendAndAwait(false);
    scheduler->runPending();
    // One request from the start and one after the wake make 2, and only the second is still held.
    EXPECT_TRUE(logind.waitFor([&] {
        return logind.inhibitRequests().size() == 2 && logind.heldInhibitors() == 1;
    })) << "no new inhibitor after wake";

    monitor->stopMonitoring();
    EXPECT_TRUE(logind.waitFor([&] { return logind.heldInhibitors() == 0; }));
}

TEST_F(SleepMonitorTest, StartingTwiceRegistersOnce) {
    monitor->startMonitoring();
    startAndWaitUntilListening();

    // Sleep and wake are both queued before anything runs, so the expected length is 2. A double
    // registration would show up as a second call of each callback.
    logind.emitPrepareForSleep(true);
    sendAndAwait(false, 2);
    scheduler->runPending();
    EXPECT_EQ(willSleepCalls, 1);
    EXPECT_EQ(didWakeCalls, 1);
    ASSERT_TRUE(logind.waitFor([&] { return logind.inhibitRequests().size() >= 2; }));
    // Drains again after the wake's new inhibitor request, to catch a duplicate that was posted
    // late.
    scheduler->runPending();
    EXPECT_EQ(willSleepCalls, 1);
    EXPECT_EQ(logind.inhibitRequests().size(), 2u);
}

TEST_F(SleepMonitorTest, NothingIsCalledBackAfterStopOrForAnEarlierRun) {
    startAndWaitUntilListening();
    sendAndAwait(true);
    // The sleep is already queued when the monitor stops, so the check has to happen when the item
    // runs, not when it is posted.
    monitor->stopMonitoring();
    scheduler->runPending();
    EXPECT_EQ(willSleepCalls, 0);
    EXPECT_TRUE(logind.waitFor([&] { return logind.heldInhibitors() == 0; }));

    // Work queued during one run must not reach the callbacks of the next.
    startAndWaitUntilListening(1);
    sendAndAwait(false);
    // The monitor is running again when the old wake is drained. Asking merely whether it runs
    // would let that item through; it must be tied to the run that posted it.
    monitor->stopMonitoring();
    monitor->startMonitoring();
    scheduler->runPending();
    EXPECT_EQ(didWakeCalls, 0);

    // Nor may it touch a monitor that is gone.
    ASSERT_TRUE(logind.waitFor([&] { return logind.inhibitRequests().size() >= 3; }));
    sendAndAwait(true);
    monitor.reset();
    scheduler->runPending();
    EXPECT_EQ(willSleepCalls, 0);
}

TEST_F(SleepMonitorTest, CarriesOnWithoutAnInhibitorAndSaysSoOnce) {
    logind.setInhibitAllowed(false);
    startAndWaitUntilListening();

    sendAndAwait(true);
    scheduler->runPending();
    sendAndAwait(false);
    scheduler->runPending();
    // The refused request is made again after the wake. Two refusals, but one line in the log.
    ASSERT_TRUE(logind.waitFor([&] { return logind.inhibitRequests().size() >= 2; }));
    EXPECT_EQ(willSleepCalls, 1);
    EXPECT_EQ(didWakeCalls, 1);

    monitor->stopMonitoring();
    EXPECT_EQ(logger->infos.size(), 1u);
}

// Lets the test wait for a line that the bus thread logs.
class WaitableLogger final : public AppLogging {
  public:
    // Both levels go into one list, so a second message counts whichever level it has.
    void error(const std::string& message) override { add(message); }
    void info(const std::string& message) override { add(message); }
    std::vector<std::string> waitForLines(std::size_t count) {
        std::unique_lock lock(mutex_);
        // A timeout is not reported: the caller gets what is there and checks the size. A count of
        // 0 returns the current lines at once.
        changed_.wait_for(lock, test::scaled(10s), [&] { return lines_.size() >= count; });
        return lines_;
    }

  private:
    void add(const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

TEST(SleepMonitorLosingTheBus, SaysSoOnceAndStillStopsCleanly) {
    // Held by pointer so that the test can take the bus away while the monitor is still running.
    auto bus = std::make_unique<PrivateBus>();
    FakeLogind logind(bus->address());
    auto scheduler = std::make_shared<QueueScheduler>();
    auto logger = std::make_shared<WaitableLogger>();
    SleepMonitor monitor(scheduler, logger, bus->address());
    // The inhibitor is still being asked for when the bus goes: that is no second message.
    logind.setManagerReplyDelay(60s);
    monitor.startMonitoring();
    // Once the request is recorded, its answer is 60 seconds off, so the call is still open when
    // the bus goes.
    ASSERT_TRUE(logind.waitFor([&] { return !logind.inhibitRequests().empty(); }));

    bus.reset();
    const auto lines = logger->waitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("SleepMonitor"), std::string::npos);
    monitor.stopMonitoring();
    // Counted again after the stop, so that a line logged while stopping or for the abandoned
    // request would show.
    EXPECT_EQ(logger->waitForLines(0).size(), 1u);
}

TEST(SleepMonitorWithoutBus, MonitorsNothingAndSaysSoOnce) {
    auto scheduler = std::make_shared<QueueScheduler>();
    auto logger = std::make_shared<test::RecordingLogger>();
    SleepMonitor idle(scheduler, logger, missingBusAddress());
    // Stopping a monitor that was never started must be harmless and leave no line.
    idle.stopMonitoring();
    EXPECT_TRUE(logger->infos.empty());

    SleepMonitor monitor(scheduler, logger, missingBusAddress());
    monitor.setOnWillSleep([] { ADD_FAILURE() << "no bus, no sleep"; });
    monitor.startMonitoring();
    // Each later start meets the same missing bus, once after a stop and once directly after
    // another start. The line from the first attempt must remain the only one.
    monitor.stopMonitoring();
    monitor.startMonitoring();
    monitor.startMonitoring();
    ASSERT_EQ(logger->infos.size(), 1u);
    EXPECT_NE(logger->infos.front().find("SleepMonitor"), std::string::npos);
    EXPECT_TRUE(logger->errors.empty());
}

}  // namespace
}  // namespace quorvel
