/*
 * Checks how the app stops its tracking, flushes what is open and then ends, and what is reported
 * when the flush is slow or fails. The fixture and the tracking fake write into one shared
 * journal, so comparing that list proves the order of the steps. The flush used here does no work:
 * it hands its report to the test, which decides when entries are closed and when the flush ends.
 * Time is moved by hand through a virtual scheduler, except in the forced end, which blocks and so
 * needs a second thread. The later tests put a QuitController in front.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ShellFakes.h"
#include "app/shell/QuitController.h"
#include "app/shell/TerminationCoordinator.h"
#include "core/storage/StorageError.h"
#include "support/VirtualScheduler.h"

namespace quorvel {
namespace {

class TerminationTest : public ::testing::Test {
  protected:
    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();
    // Takes `journal` in its initialiser, so it has to stay declared after it: members are
    // constructed in declaration order.
    std::shared_ptr<test::RecordingTrackingService> tracking =
        std::make_shared<test::RecordingTrackingService>(journal);
    std::shared_ptr<test::VirtualScheduler> scheduler = std::make_shared<test::VirtualScheduler>();
    /// Closes the entries and ends the flush that `recordingFlush` started.
    std::function<void()> finishFlush;
    /// The report of that flush, for reporting step by step.
    std::optional<TerminationCoordinator::FlushReport> report;

    // Until a coordinator starts the returned flush, `report` and `finishFlush` are empty, and
    // calling `finishFlush` would throw. The flush captures `this`, so it must not run after the
    // fixture is gone.
    TerminationCoordinator::Flush recordingFlush() {
        return [this](TerminationCoordinator::FlushReport given) {
            journal->push_back("flush");
            report = given;
            // The report is copied into the closure because the parameter is gone by the time a
            // test calls this. A null cause means the entries closed without a failure.
            finishFlush = [given] {
                given.closed(nullptr);
                given.ended();
            };
        };
    }
};

TEST_F(TerminationTest, WithoutAFlushItStopsTrackingAndIsDoneAtOnce) {
    TerminationCoordinator coordinator(tracking, scheduler);
    std::optional<bool> result;
    coordinator.prepareForTermination([&](const TerminationCoordinator::Outcome& outcome) {
        journal->push_back("done");
        result = outcome.flushEnded;
    });
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "done"}));
    // An empty optional does not equal true, so this also fails if the callback never ran. Having
    // no flush counts as one that ended.
    EXPECT_EQ(result, true);
    EXPECT_TRUE(coordinator.isQuiescent());
}

TEST_F(TerminationTest, AFlushThatEndsEarlyEndsTheWaitAndTheLateTimeoutDoesNothing) {
    TerminationCoordinator coordinator(tracking, scheduler, recordingFlush());
    int doneCalls = 0;
    coordinator.prepareForTermination([&](const TerminationCoordinator::Outcome& outcome) {
        ++doneCalls;
        EXPECT_TRUE(outcome.flushEnded);
    });
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "flush"}));
    scheduler->advance(0.2);
    EXPECT_EQ(doneCalls, 0);
    finishFlush();
    // Runs what is due now without moving time on, so the call counted below cannot come from the
    // timeout.
    scheduler->advance(0.0);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(coordinator.isQuiescent());
    // Brings the total to 10.2 seconds, well past the three-second limit, where a timeout still
    // pending would call back a second time.
    scheduler->advance(10);
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(TerminationTest, ASlowFlushIsGivenThreeSeconds) {
    TerminationCoordinator coordinator(tracking, scheduler, recordingFlush());
    std::optional<bool> result;
    coordinator.prepareForTermination(
        [&](const TerminationCoordinator::Outcome& outcome) { result = outcome.flushEnded; });
    scheduler->advance(2.999);
    // Tests that the optional is empty, meaning no callback yet; the check after the last
    // millisecond (2.999 + 0.001 = 3) is for a callback that delivered false.
    EXPECT_FALSE(result);
    scheduler->advance(0.001);
    EXPECT_EQ(result, false);
    // The caller has its answer, yet the flush is still running: the coordinator turns quiescent
    // only once that flush ends.
    EXPECT_FALSE(coordinator.isQuiescent());
    // The flush finishing later changes nothing for the caller.
    finishFlush();
    scheduler->advance(0);
    EXPECT_EQ(result, false);
    EXPECT_TRUE(coordinator.isQuiescent());
}

struct ReportCase {
    const char* name;
    /// What the flush reports before the time runs out.
    bool reportsClosed;
    // Also the expectation for `closeFailure`, so it must stay false in a case that does not
    // report closing.
    bool closingFails;
    bool ends;
    TerminationCoordinator::Outcome expected;
};

class TerminationReports : public TerminationTest,
                           public ::testing::WithParamInterface<ReportCase> {};

// An entry counts as closed only once the flush has said so; a failure comes with its cause.
TEST_P(TerminationReports, TellWhetherTheRunningEntryWasClosed) {
    const ReportCase& c = GetParam();
    TerminationCoordinator coordinator(tracking, scheduler, recordingFlush());
    std::optional<TerminationCoordinator::Outcome> outcome;
    coordinator.prepareForTermination(
        [&](const TerminationCoordinator::Outcome& given) { outcome = given; });
    // Shows that the flush started within the call above; the steps below dereference `report`,
    // which is undefined while it is empty.
    ASSERT_TRUE(report);
    if (c.reportsClosed) {
        report->closed(c.closingFails ? std::make_exception_ptr(StorageError::encodingFailed())
                                      : nullptr);
    }
    if (c.ends) {
        report->ended();
    }
    // Serves both kinds of case: a flush that ended has its outcome delivered, and one that
    // stalled reaches the three-second limit.
    scheduler->advance(3);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->flushEnded, c.expected.flushEnded);
    EXPECT_EQ(outcome->entriesClosed, c.expected.entriesClosed);
    EXPECT_EQ(outcome->closeFailure != nullptr, c.closingFails);
}

// In "closedThenStalled", for example, `closed(nullptr)` is reported but `ended` is not, so the
// limit passes and the outcome is flushEnded false with entriesClosed true. The names become part
// of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminationReports,
    ::testing::Values(ReportCase{"closedAndEnded", true, false, true, {true, true, nullptr}},
                      ReportCase{"closingFailed", true, true, true, {true, false, nullptr}},
                      ReportCase{"endedWithoutClosing", false, false, true, {true, false, nullptr}},
                      ReportCase{"closedThenStalled", true, false, false, {false, true, nullptr}},
                      ReportCase{
                          "stalledBeforeClosing", false, false, false, {false, false, nullptr}}),
    [](const auto& info) { return std::string(info.param.name); });

// The display goes away while a quit's flush runs: the forced end waits for that flush rather
// than starting a second one beside it.
TEST_F(TerminationTest, AForcedEndDuringAQuitWaitsForTheQuitsFlush) {
    TerminationCoordinator coordinator(tracking, scheduler, recordingFlush(),
                                       MainScheduling::Duration{30});
    coordinator.prepareForTermination([](const TerminationCoordinator::Outcome&) {});
    ASSERT_TRUE(report);
    // The forced end blocks this thread, so the flush has to be finished from another one. The
    // pause gives the wait time to begin first. No ASSERT may stand between here and the join:
    // leaving the test with a joinable thread would terminate the process.
    std::thread flushing([given = *report] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        given.closed(nullptr);
        given.ended();
    });
    const TerminationCoordinator::Outcome outcome = coordinator.finishBeforeForcedExit();
    flushing.join();
    EXPECT_TRUE(outcome.flushEnded);
    EXPECT_TRUE(outcome.entriesClosed);
    EXPECT_EQ(std::count(journal->begin(), journal->end(), "flush"), 1);
    EXPECT_TRUE(coordinator.isQuiescent());
}

TEST_F(TerminationTest, QuitStopsTrackingBeforeTheAppEnds) {
    TerminationCoordinator coordinator(tracking, scheduler);
    QuitController quit([&] { journal->push_back("terminate"); });
    quit.setPrepareForTermination([&](std::function<void()> ready) {
        coordinator.prepareForTermination(
            [ready](const TerminationCoordinator::Outcome&) { ready(); });
    });
    quit.requestQuit();
    // With no flush the coordinator calls `ready` straight away, so the whole chain has run by the
    // time `requestQuit` returns.
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "terminate"}));
}

TEST_F(TerminationTest, ASecondQuitWhilePreparingEndsAtOnceAndOnlyOnce) {
    TerminationCoordinator coordinator(tracking, scheduler, recordingFlush());
    QuitController quit([&] { journal->push_back("terminate"); });
    quit.setPrepareForTermination([&](std::function<void()> ready) {
        coordinator.prepareForTermination(
            [ready](const TerminationCoordinator::Outcome&) { ready(); });
    });
    quit.requestQuit();
    EXPECT_TRUE(quit.isPreparingTermination());
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "flush"}));
    quit.requestQuit();
    // The second request does not wait for the flush: the app is ended without the scheduler
    // having moved.
    EXPECT_EQ(journal->back(), "terminate");
    // Passes the three-second limit, so the coordinator still calls `ready` for the first request;
    // that late call must not end the app again.
    scheduler->advance(5);
    EXPECT_EQ(std::count(journal->begin(), journal->end(), "terminate"), 1);
    EXPECT_EQ(std::count(journal->begin(), journal->end(), "stopForTermination"), 1);
}

TEST_F(TerminationTest, WithoutAPreparationQuitEndsAtOnce) {
    int terminated = 0;
    QuitController quit([&] { ++terminated; });
    quit.requestQuit();
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(quit.isPreparingTermination());
}

}  // namespace
}  // namespace quorvel
