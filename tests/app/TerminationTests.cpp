#include <gtest/gtest.h>

#include "ShellFakes.h"
#include "app/QuitController.h"
#include "app/TerminationCoordinator.h"

namespace quorvel {
namespace {

class TerminationTest : public ::testing::Test {
  protected:
    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();
    std::shared_ptr<test::RecordingTrackingService> tracking =
        std::make_shared<test::RecordingTrackingService>(journal);
    std::shared_ptr<test::ManualScheduler> scheduler = std::make_shared<test::ManualScheduler>();
    std::function<void()> finishFlush;

    TerminationCoordinator::Flush recordingFlush() {
        return [this](std::function<void()> finished) {
            journal->push_back("flush");
            finishFlush = std::move(finished);
        };
    }
};

TEST_F(TerminationTest, WithoutAFlushItStopsTrackingAndIsDoneAtOnce) {
    TerminationCoordinator coordinator(tracking, scheduler);
    std::optional<bool> result;
    coordinator.prepareForTermination([&](bool flushEnded) {
        journal->push_back("done");
        result = flushEnded;
    });
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "done"}));
    EXPECT_EQ(result, true);
    EXPECT_TRUE(coordinator.isQuiescent());
}

TEST_F(TerminationTest, AFlushThatEndsEarlyEndsTheWaitAndTheLateTimeoutDoesNothing) {
    TerminationCoordinator coordinator(tracking, scheduler, recordingFlush());
    int doneCalls = 0;
    coordinator.prepareForTermination([&](bool flushEnded) {
        ++doneCalls;
        EXPECT_TRUE(flushEnded);
    });
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "flush"}));
    scheduler->advance(0.2);
    EXPECT_EQ(doneCalls, 0);
    finishFlush();
    scheduler->advance(0.0);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(coordinator.isQuiescent());
    scheduler->advance(10);
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(TerminationTest, ASlowFlushIsGivenThreeSeconds) {
    TerminationCoordinator coordinator(tracking, scheduler, recordingFlush());
    std::optional<bool> result;
    coordinator.prepareForTermination([&](bool flushEnded) { result = flushEnded; });
    scheduler->advance(2.999);
    EXPECT_FALSE(result);
    scheduler->advance(0.001);
    EXPECT_EQ(result, false);
    EXPECT_FALSE(coordinator.isQuiescent());
    // The flush finishing later changes nothing for the caller.
    finishFlush();
    scheduler->advance(0);
    EXPECT_EQ(result, false);
    EXPECT_TRUE(coordinator.isQuiescent());
}

TEST_F(TerminationTest, QuitStopsTrackingBeforeTheAppEnds) {
    TerminationCoordinator coordinator(tracking, scheduler);
    QuitController quit([&] { journal->push_back("terminate"); });
    quit.setPrepareForTermination([&](std::function<void()> ready) {
        coordinator.prepareForTermination([ready](bool) { ready(); });
    });
    quit.requestQuit();
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "terminate"}));
}

TEST_F(TerminationTest, ASecondQuitWhilePreparingEndsAtOnceAndOnlyOnce) {
    TerminationCoordinator coordinator(tracking, scheduler, recordingFlush());
    QuitController quit([&] { journal->push_back("terminate"); });
    quit.setPrepareForTermination([&](std::function<void()> ready) {
        coordinator.prepareForTermination([ready](bool) { ready(); });
    });
    quit.requestQuit();
    EXPECT_TRUE(quit.isPreparingTermination());
    EXPECT_EQ(*journal, (std::vector<std::string>{"stopForTermination", "flush"}));
    quit.requestQuit();
    EXPECT_EQ(journal->back(), "terminate");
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
