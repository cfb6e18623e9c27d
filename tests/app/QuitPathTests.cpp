/*
 * Exercises three ways the process can be told to end: a POSIX signal, a lost display connection
 * and a forced exit. The signal tests raise real signals in the test process and wait on the Qt
 * event loop for the request. The display tests send connection-loss texts through Qt's message
 * handler, from the main thread and from a second one, and count how often and on which thread the
 * callback runs. The forced-exit tests control when a flush ends and check how long the
 * coordinator blocks. Qt's message handler and the `captured` list are process-wide, so the
 * fixture clears the list and puts the handler back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "ShellFakes.h"
#include "app/linux/DisplayLossGuard.h"
#include "app/linux/SignalQuitNotifier.h"
#include "app/shell/TerminationCoordinator.h"
#include "support/TestConditions.h"
#include "support/VirtualScheduler.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// --- Signals -------------------------------------------------------------------------------

class QuitSignals : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignals, ArriveAsAQuitRequestOnTheEventLoop) {
    SignalQuitNotifier notifier;
    ASSERT_TRUE(notifier.isActive());
    QSignalSpy quit(&notifier, &SignalQuitNotifier::quitRequested);
    // The default action of these signals ends the process, so the assertion on isActive() has to
    // stop the test before this line.
    ASSERT_EQ(::raise(GetParam()), 0);
    // wait() counts only emissions that happen while it spins the event loop; a request emitted
    // straight from raise() would fail here.
    EXPECT_TRUE(quit.wait(test::scaledMs(5000)));
    ASSERT_EQ(quit.count(), 1);
    EXPECT_EQ(quit.at(0).at(0).toInt(), GetParam());
}

// sigabbrev_np() is a glibc extension that drops the prefix, so SIGTERM gives the test suffix
// TERM.
INSTANTIATE_TEST_SUITE_P(TerminalAndSession, QuitSignals,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The app opens its entry before its quit path is wired up; a signal in between waits.
TEST(EarlyQuitSignal, WaitsForTheNotifierAndArrivesThen) {
    // No notifier exists yet, so this call alone keeps the SIGHUP below from ending the test
    // process.
    ASSERT_TRUE(SignalQuitNotifier::catchQuitSignals());
    ASSERT_EQ(::raise(SIGHUP), 0);
    SignalQuitNotifier notifier;
    QSignalSpy quit(&notifier, &SignalQuitNotifier::quitRequested);
    EXPECT_TRUE(quit.wait(test::scaledMs(5000)));
    ASSERT_EQ(quit.count(), 1);
    EXPECT_EQ(quit.at(0).at(0).toInt(), SIGHUP);
}

// --- Lost display ----------------------------------------------------------------------------

struct MessageCase {
    const char* name;
    QtMsgType type;
    const char* text;
    bool isLoss;
};

class LossMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(LossMessages, AreQtsLastWordsOnALostDisplayOnly) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(DisplayLossGuard::isConnectionLoss(c.type, QString::fromLatin1(c.text)), c.isLoss);
}

// Both the type and the start of the text decide: the X11 sentence counts as a warning but not as
// a debug line, and not when "log: " stands in front of it.
INSTANTIATE_TEST_SUITE_P(
    Messages, LossMessages,
    ::testing::Values(
        MessageCase{"X11Died", QtWarningMsg,
                    "The X11 connection broke (error 1). Did the X11 server die?", true},
        MessageCase{"X11IoError", QtWarningMsg, "The X11 connection broke: I/O error (code 1)",
                    true},
        MessageCase{"WaylandDied", QtWarningMsg,
                    "The Wayland connection broke. Did the Wayland compositor die?", true},
        MessageCase{"WaylandProtocolError", QtCriticalMsg,
                    "The Wayland connection experienced a fatal error: Protocol error", true},
        MessageCase{"OnlyADebugLine", QtDebugMsg,
                    "The X11 connection broke (error 1). Did the X11 server die?", false},
        MessageCase{"AnOrdinaryXError", QtWarningMsg,
                    "QXcbConnection: XCB error: 3 (BadWindow), sequence: 1", false},
        MessageCase{"QuotedInAnotherMessage", QtWarningMsg,
                    "log: The X11 connection broke (error 1)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Collects what reaches the handler that was installed before the guard.
std::mutex capturedLock;
// Messages can arrive from several threads, so capture() appends under the lock. The unlocked
// accesses happen while no second thread is logging.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard guard(capturedLock);
    captured.append(message);
}

class DisplayLossTest : public ::testing::Test {
  protected:
    void SetUp() override {
        captured.clear();
        // Installed before a test creates its guard, so that this is the handler the guard passes
        // messages on to.
        outer_ = qInstallMessageHandler(capture);
    }
    void TearDown() override { qInstallMessageHandler(outer_); }

    std::atomic<int> lostCalls{0};
    std::atomic<bool> lostOnMainThread{false};
    // The callback keeps a pointer to the fixture, which outlives the guards because they are
    // locals of the test bodies. lostOnMainThread describes the latest run only.
    std::function<void()> recordLoss() {
        return [this] {
            ++lostCalls;
            lostOnMainThread = QThread::currentThread() == qApp->thread();
        };
    }

  private:
    QtMessageHandler outer_ = nullptr;
};

TEST_F(DisplayLossTest, RunsOnceOnTheFirstLossAndEveryMessageStillReachesTheLog) {
    {
        DisplayLossGuard guard(recordLoss());
        qWarning("QXcbConnection: XCB error: 3 (BadWindow)");
        EXPECT_EQ(lostCalls, 0);
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        EXPECT_EQ(lostCalls, 1);
        EXPECT_TRUE(lostOnMainThread);
    }
    qWarning("The Wayland connection broke. Did the Wayland compositor die?");
    EXPECT_EQ(lostCalls, 1) << "ran after the guard was gone";
    // Four messages: the ordinary X error, the X11 loss twice, and the Wayland loss sent after the
    // guard was gone.
    EXPECT_EQ(captured.size(), 4);
}

// Qt's Wayland backend may notice the loss on its event thread; the store belongs to the main
// thread, so the work moves there while the noticing thread waits.
TEST_F(DisplayLossTest, ALossNoticedOnAnotherThreadIsHandledOnTheMainThread) {
    DisplayLossGuard guard(recordLoss(), test::scaled(10s));
    std::atomic<bool> reported{false};
    std::thread eventThread([&] {
        qWarning("The Wayland connection broke. Did the Wayland compositor die?");
        reported = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(10s);
    // The hand-over needs the main thread to process events. Joining first would leave both
    // threads waiting until the guard's limit. `reported` turns true only after qWarning() has
    // returned on the other thread.
    while (!reported && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    eventThread.join();
    EXPECT_EQ(lostCalls, 1);
    EXPECT_TRUE(lostOnMainThread);
}

// Qt reports the loss on its event thread and then on the main thread, and ends the process as
// soon as the main thread's report returns: the hand-over never gets its turn.
TEST_F(DisplayLossTest, AMainThreadReportWhileAHandOverWaitsRunsTheWorkThereOnce) {
    DisplayLossGuard guard(recordLoss(), test::scaled(10s));
    std::thread eventThread(
        [] { qWarning("The Wayland connection broke. Did the Wayland compositor die?"); });
    // Gives the other thread time to report and start waiting. No events are processed here, so
    // its hand-over stays queued.
    std::this_thread::sleep_for(200ms);
    qWarning("The Wayland connection broke. Did the Wayland compositor die?");
    // Checked before any event runs, which shows that the work ran inside the main thread's own
    // report.
    EXPECT_EQ(lostCalls, 1);
    EXPECT_TRUE(lostOnMainThread);
    eventThread.join();
    // Gives a hand-over that is still queued its turn; it must not run the work a second time.
    QCoreApplication::processEvents();
    EXPECT_EQ(lostCalls, 1);
}

// A quit may end and take the guard with it while Qt's event thread is still reporting the
// loss: that report must neither touch the gone guard nor wait out its time (Qt's shutdown
// joins that thread).
TEST_F(DisplayLossTest, AReportOnAnotherThreadIsReleasedWhenTheGuardGoes) {
    // The limit is far beyond any sensible test time, so the join below returns soon only if
    // destroying the guard releases the waiting thread.
    auto guard = std::make_unique<DisplayLossGuard>(recordLoss(), std::chrono::minutes(10));
    std::thread eventThread(
        [] { qWarning("The Wayland connection broke. Did the Wayland compositor die?"); });
    // The guard passes the message on before it hands the loss over.
    while ([] {
        // The lock is dropped between polls, since capture() on the other thread needs it to
        // append.
        std::lock_guard lock(capturedLock);
        return captured.isEmpty();
    }()) {
        std::this_thread::sleep_for(1ms);
    }
    guard.reset();
    eventThread.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(lostCalls, 0);
}

// --- Closing before a forced end ---------------------------------------------------------------

class ForcedExitTest : public ::testing::Test {
  protected:
    // Shared by the tracking fake and the flush, so one list shows the order of calls across both.
    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();
    std::shared_ptr<test::RecordingTrackingService> tracking =
        std::make_shared<test::RecordingTrackingService>(journal);
    std::shared_ptr<test::VirtualScheduler> scheduler = std::make_shared<test::VirtualScheduler>();
    std::thread flushThread;
    // Destroying a thread that is still joinable would terminate the process.
    void TearDown() override {
        if (flushThread.joinable()) {
            flushThread.join();
        }
    }
};

TEST_F(ForcedExitTest, StopsTrackingAndWaitsForAFlushThatEndsOnAnotherThread) {
    TerminationCoordinator coordinator(
        tracking, scheduler,
        [this](TerminationCoordinator::FlushReport report) {
            journal->push_back("flush");
            flushThread = std::thread([report] {
                std::this_thread::sleep_for(100ms);
                report.closed(nullptr);
                // The end is reported twice; the repeat must change neither the outcome nor the
                // quiescent state.
                report.ended();
                report.ended();
            });
        },
        test::scaled(20s));
    const auto started = std::chrono::steady_clock::now();
    // Blocks this thread. The test neither processes events nor advances the virtual scheduler
    // meanwhile, so the wait cannot depend on either.
    const auto outcome = coordinator.finishBeforeForcedExit();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_TRUE(outcome.flushEnded) << "the wait ended with the flush, not with the time limit";
    EXPECT_TRUE(outcome.entriesClosed);
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "flush"}));
    EXPECT_TRUE(coordinator.isQuiescent());
}

TEST_F(ForcedExitTest, AFlushThatNeverEndsIsGivenOnlyTheTimeLimit) {
    // Keeps the report past the flush call, so the test can end the flush after the time limit has
    // run out.
    std::optional<TerminationCoordinator::FlushReport> kept;
    TerminationCoordinator coordinator(
        tracking, scheduler,
        [&](TerminationCoordinator::FlushReport report) { kept = std::move(report); },
        MainScheduling::Duration{0.2});
    const auto started = std::chrono::steady_clock::now();
    coordinator.finishBeforeForcedExit();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_FALSE(coordinator.isQuiescent()) << "the flush may still use the services";
    // An end that comes after the limit still counts and makes the coordinator quiescent.
    kept->ended();
    EXPECT_TRUE(coordinator.isQuiescent());
}

}  // namespace
}  // namespace quorvel
