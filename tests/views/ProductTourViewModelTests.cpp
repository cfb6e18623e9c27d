/*
 * Tests the tour's state machine without any view: which card shows, when the stored status is
 * fetched and when completion is saved. A call on the view model posts work to an executor that
 * the test runs by hand, so the time between a request and its answer can be inspected and filled
 * with user actions. The answer comes back through the Qt event loop, which the tests also pump
 * themselves. One test uses a real worker thread instead, to cover the hand-over between threads.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/SerialWorkQueue.h"
#include "support/ManualExecutor.h"
#include "support/TestConditions.h"
#include "viewmodels/ProductTourViewModel.h"
#include "views/ProductTourFakes.h"

namespace quorvel {
namespace {

using Phase = ProductTourViewModel::Phase;

// Lets a table row spell out a sequence of calls as data.
enum class Action { start, next, back, finish, restart };

class ProductTourViewModelTest : public ::testing::Test {
  protected:
    // Each call gives a new view model on the same service and worker, so a stored record and the
    // counts carry over between the tours of one test.
    std::unique_ptr<ProductTourViewModel> make(bool isCloudConfigured) {
        return std::make_unique<ProductTourViewModel>(ProductTourViewModel::Dependencies{
            .statusService = status,
            .worker = worker,
            .isCloudConfigured = isCloudConfigured,
        });
    }
    /// Runs what waits on the worker and delivers its results on this thread.
    void runWorker() {
        // The order matters: the jobs run first and post their answers, then the events deliver
        // them. Objects waiting for deleteLater need the explicit last call, because processEvents
        // does not delete them when no event loop is running.
        worker->runPending();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static void perform(ProductTourViewModel& tour, const std::vector<Action>& actions) {
        for (const Action action : actions) {
            switch (action) {
                case Action::start:
                    tour.start();
                    break;
                case Action::next:
                    tour.next();
                    break;
                case Action::back:
                    tour.back();
                    break;
                case Action::finish:
                    tour.finish();
                    break;
                case Action::restart:
                    tour.restart();
                    break;
            }
        }
    }

    std::shared_ptr<test::FakeProductTourStatusService> status =
        std::make_shared<test::FakeProductTourStatusService>();
    std::shared_ptr<test::ManualExecutor> worker = std::make_shared<test::ManualExecutor>();
};

TEST_F(ProductTourViewModelTest, ButtonsMoveThroughThePhases) {
    using enum Action;
    struct Case {
        std::string name;
        bool cloud;
        std::vector<Action> actions;
        Phase expected;
    };
    // Step indexes count from zero. Without cloud there are four steps, so start and three nexts
    // give step(3), and one more gives the completion card. In the last row nothing has built the
    // steps yet, so start finds none to show.
    const std::vector<Case> cases{
        {"fresh tour is hidden", false, {}, Phase::hidden()},
        {"next and back do nothing while hidden", false, {next, back}, Phase::hidden()},
        {"restart shows the welcome card", false, {restart}, Phase::welcome()},
        {"next and back do nothing on the welcome card",
         true,
         {restart, next, back},
         Phase::welcome()},
        {"start goes to the first step", false, {restart, start}, Phase::step(0)},
        {"back on the first step does nothing", false, {restart, start, back}, Phase::step(0)},
        {"back from the second step", false, {restart, start, next, back}, Phase::step(0)},
        {"fourth step without cloud", false, {restart, start, next, next, next}, Phase::step(3)},
        {"next on the fourth step without cloud completes",
         false,
         {restart, start, next, next, next, next},
         Phase::completion()},
        {"fifth step with cloud", true, {restart, start, next, next, next, next}, Phase::step(4)},
        {"next on the fifth step completes",
         true,
         {restart, start, next, next, next, next, next},
         Phase::completion()},
        {"next and back do nothing on the completion card",
         false,
         {restart, start, next, next, next, next, next, back},
         Phase::completion()},
        {"restart from a step goes back to the welcome card",
         true,
         {restart, start, next, restart},
         Phase::welcome()},
        {"skipping on the welcome card hides", false, {restart, finish}, Phase::hidden()},
        {"ending on a step hides", true, {restart, start, next, finish}, Phase::hidden()},
        {"start without steps goes straight to the completion card",
         false,
         {start},
         Phase::completion()},
    };
    // The worker is not run here, so the save posted by finish stays pending and no row can affect
    // the next.
    for (const auto& c : cases) {
        auto tour = make(c.cloud);
        perform(*tour, c.actions);
        EXPECT_EQ(tour->phase(), c.expected) << c.name;
    }
}

TEST_F(ProductTourViewModelTest, CloudBuildsEndWithACentredCloudStep) {
    auto local = make(false);
    local->restart();
    // restart has already built the steps, before start is called.
    EXPECT_EQ(local->stepCount(), 4);
    EXPECT_EQ(local->contentSteps().back().id, ProductTourStepID::settings);

    auto cloud = make(true);
    cloud->restart();
    cloud->start();
    ASSERT_EQ(cloud->stepCount(), 5);
    EXPECT_EQ(cloud->currentTarget(), "timer");
    EXPECT_EQ(cloud->currentTitle(), "Dein Timer");
    // From index 0, four moves reach index 4, the cloud step.
    for (int i = 0; i < 4; ++i) {
        cloud->next();
    }
    ASSERT_TRUE(cloud->currentStep().has_value());
    EXPECT_EQ(cloud->currentStep()->id, ProductTourStepID::cloudSync);
    EXPECT_EQ(cloud->currentTitle(), "Cloud-Sync");
    EXPECT_EQ(cloud->currentTarget(), "") << "the cloud step has no spotlight";
    cloud->next();
    // The completion card is not a step, so the step's accessors go back to empty.
    EXPECT_FALSE(cloud->currentStep().has_value());
    EXPECT_EQ(cloud->currentTitle(), "");
}

TEST_F(ProductTourViewModelTest, CheckShowsTheTourOnlyWhenNotCompleted) {
    struct Case {
        std::string name;
        std::optional<ProductTourStatus> stored;
        bool failFetch;
        Phase expected;
    };
    // The completed flag alone decides: version 3 without it shows the tour, version 0 with it
    // does not. A failed fetch differs from a missing record and keeps the tour hidden.
    const std::vector<Case> cases{
        {"no record", std::nullopt, false, Phase::welcome()},
        {"record not completed",
         ProductTourStatus{.completed = false, .version = 3, .completedAt = std::nullopt}, false,
         Phase::welcome()},
        {"record completed",
         ProductTourStatus{.completed = true, .version = 0, .completedAt = std::nullopt}, false,
         Phase::hidden()},
        {"status unreadable", std::nullopt, true, Phase::hidden()},
    };
    for (const auto& c : cases) {
        // Both settings are written for every row, since the service is shared between the rows.
        status->store(c.stored);
        status->failFetches = c.failFetch;
        auto tour = make(true);
        tour->checkAndShowIfNeeded();
        EXPECT_TRUE(tour->isChecking()) << c.name;
        EXPECT_EQ(tour->phase(), Phase::hidden()) << c.name << ": nothing before the answer";
        runWorker();
        EXPECT_FALSE(tour->isChecking()) << c.name;
        EXPECT_EQ(tour->phase(), c.expected) << c.name;
        // The steps are built when the tour is shown, so a tour that stays hidden has none.
        EXPECT_EQ(tour->stepCount(), c.expected == Phase::welcome() ? 5 : 0) << c.name;
    }
}

TEST_F(ProductTourViewModelTest, CheckLeavesAVisibleTourAloneAndOverlappingChecksFetchOnce) {
    auto tour = make(false);
    tour->restart();
    tour->start();
    // With a card on screen the check does not even ask the service.
    tour->checkAndShowIfNeeded();
    runWorker();
    EXPECT_EQ(status->fetchCount, 0);
    EXPECT_EQ(tour->phase(), Phase::step(0));

    tour->finish();
    // The save has to run before the record is cleared. If it ran later, it would store a
    // completed record again and the next check would stay hidden.
    runWorker();
    status->store(std::nullopt);
    tour->checkAndShowIfNeeded();
    // The first check is still waiting for its answer, so this one posts no second fetch.
    tour->checkAndShowIfNeeded();
    runWorker();
    EXPECT_EQ(status->fetchCount, 1);
    EXPECT_EQ(tour->phase(), Phase::welcome());
}

TEST_F(ProductTourViewModelTest, LateCheckDoesNotOverrideWhatTheUserDidMeanwhile) {
    // The answer "not completed" arrives after the user opened the tour from the settings and
    // moved on to a step: the step stays.
    auto started = make(false);
    started->checkAndShowIfNeeded();
    started->restart();
    started->start();
    runWorker();
    EXPECT_EQ(started->phase(), Phase::step(0));
    // The check counts as finished even though its answer was ignored; otherwise later checks
    // would be held back.
    EXPECT_FALSE(started->isChecking());

    // The user opened and skipped the tour while the check was under way: it stays hidden.
    auto finished = make(false);
    // The harder case: the phase is hidden when the check begins and hidden again when the answer
    // arrives. Comparing phases would not reveal that the user has acted in between.
    finished->checkAndShowIfNeeded();
    finished->restart();
    finished->finish();
    // The check's fetch was posted first, so it still finds no record.
    runWorker();
    EXPECT_EQ(finished->phase(), Phase::hidden());
    EXPECT_FALSE(finished->isChecking());
    // Comes from the second tour; the first one was not finished.
    EXPECT_EQ(status->markCount, 1);
}

TEST_F(ProductTourViewModelTest, FinishHidesAtOnceAndStoresTheCompletionOnTheWorker) {
    auto tour = make(true);
    status->store(std::nullopt);
    tour->checkAndShowIfNeeded();
    runWorker();
    ASSERT_EQ(tour->phase(), Phase::welcome());

    // Created after the welcome card has appeared, so the count covers the change made by finish
    // and nothing earlier.
    QSignalSpy phaseSpy(tour.get(), &ProductTourViewModel::phaseChanged);
    tour->finish();
    EXPECT_EQ(tour->phase(), Phase::hidden());
    EXPECT_EQ(phaseSpy.count(), 1);
    EXPECT_EQ(status->markCount, 0) << "stored off the main thread";
    runWorker();
    EXPECT_EQ(status->markCount, 1);

    // Completed: later unlocks keep it hidden, "Erneut starten" still shows it.
    tour->checkAndShowIfNeeded();
    // The record saved above now answers the check, while restart does not look at it.
    runWorker();
    EXPECT_EQ(tour->phase(), Phase::hidden());
    tour->restart();
    EXPECT_EQ(tour->phase(), Phase::welcome());
}

TEST_F(ProductTourViewModelTest, FailedSaveShowsTheTourAgainAtTheNextCheck) {
    // The fake drops the record without reporting anything, so the view model cannot tell that the
    // save failed. The next check finds no record and shows the tour, even in the same view model.
    status->failSaves = true;
    auto tour = make(false);
    tour->checkAndShowIfNeeded();
    runWorker();
    tour->finish();
    runWorker();
    EXPECT_EQ(tour->phase(), Phase::hidden());
    tour->checkAndShowIfNeeded();
    runWorker();
    EXPECT_EQ(tour->phase(), Phase::welcome());
}

/// Runs the event loop until `done` holds or five seconds (scaled to the build and the load)
/// have passed.
bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    const int limitMs = test::scaledMs(5000);
    // Pumps events between short sleeps, so that answers posted by another thread can be delivered
    // here while the test waits.
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    // Asked once more, so a condition that came true just as the time ran out still counts.
    return done();
}

TEST_F(ProductTourViewModelTest, WorkerThreadAnswersReachTheMainThread) {
    // A real thread in place of the manual executor, so the test has to wait for results instead
    // of triggering them.
    auto queue = std::make_shared<SerialWorkQueue>();
    auto tour = std::make_unique<ProductTourViewModel>(ProductTourViewModel::Dependencies{
        .statusService = status,
        .worker = queue,
        .isCloudConfigured = false,
    });
    tour->checkAndShowIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return tour->phase() == Phase::welcome(); }));
    EXPECT_FALSE(tour->isChecking());

    tour->finish();
    ASSERT_TRUE(waitUntil([&] { return status->markCount == 1; }));
    status->store(std::nullopt);

    // A check whose answer is on its way when the view model goes: the answer is dropped.
    tour->checkAndShowIfNeeded();
    QElapsedTimer fetching;
    fetching.start();
    // Waits without pumping events, unlike waitUntil: the answer must not be delivered before the
    // view model is gone. The count is 2 because the first check has already fetched once.
    while (status->fetchCount < 2 && fetching.elapsed() < test::scaledMs(5000)) {
        QThread::msleep(2);
    }
    ASSERT_EQ(status->fetchCount, 2);
    // The view model goes first, then the queue is shut down, and the events left over are
    // delivered last. No expectation follows: the test passes if the late answer reaches nobody.
    tour.reset();
    queue->shutdown();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ProductTourViewModelTest, AnswerForADestroyedViewModelIsDropped) {
    auto tour = make(false);
    tour->checkAndShowIfNeeded();
    // Destroyed before the worker has run, so the fetch itself takes place without the view model.
    tour.reset();
    runWorker();
    // The posted job still reaches the service, which shows that it does not depend on the view
    // model being alive.
    EXPECT_EQ(status->fetchCount, 1);
}

}  // namespace
}  // namespace quorvel
