/*
 * Sends fake logind signals over a private bus and counts the snapshots that the tracking service
 * publishes in answer. A signal passes from the bus through the sleep monitor to the virtual
 * scheduler, and reaches the service once the test runs the pending work. The order matters: the
 * monitor must be listening before the first signal is sent, and posted work must have arrived
 * before it is run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/services/WorkTrackingService.h"
#include "platform/SleepMonitor.h"
#include "support/Dates.h"
#include "support/FakeLogind.h"
#include "support/PrivateBus.h"
#include "support/TrackingCore.h"
#include "support/VirtualScheduler.h"

namespace quorvel {
namespace {

using test::at;

// logind's PrepareForSleep reaches the tracking service through the real sleep monitor: one
// tick before sleep, one after wake, each on the main loop.
TEST(SleepTracking, EachPrepareForSleepSignalTicksOnce) {
    test::PrivateBus bus;
    test::FakeLogind logind(bus.address());
    test::TrackingCore core(at("2024-05-06 09:00:00"));
    auto scheduler = std::make_shared<test::VirtualScheduler>(core.clock->now(), core.clock);
    auto logger = std::make_shared<test::RecordingLogger>();
    auto monitor = std::make_shared<SleepMonitor>(scheduler, logger, bus.address());
    auto sync = std::make_shared<test::CountingSyncRequester>();
    auto service = WorkTrackingService::create(
        {monitor, logger, core.tick, core.enableTracking, core.enableAutoLaunch, core.switchProject,
         core.resumeFromPause, core.createProject, sync, scheduler, core.clock});
    std::vector<TrackingSnapshot> published;
    auto subscription = service->subscribeSnapshots(
        [&](const TrackingSnapshot& snapshot) { published.push_back(snapshot); });
    // Drops what creation and subscription may have published, so that the counts below come from
    // the signals alone.
    published.clear();
    // The monitor listens once it asks for its sleep inhibitor.
    ASSERT_TRUE(logind.waitFor([&] { return !logind.inhibitRequests().empty(); }));

    logind.emitPrepareForSleep(true);
    ASSERT_TRUE(scheduler->waitForPosted(1));
    EXPECT_TRUE(published.empty()) << "ticked off the main loop";
    scheduler->runPending();
    EXPECT_EQ(published.size(), 1u);

    logind.emitPrepareForSleep(false);
    ASSERT_TRUE(scheduler->waitForPosted(1));
    scheduler->runPending();
    EXPECT_EQ(published.size(), 2u);

    service->stopForTermination();
    // The release of the inhibitor is seen on the other side of the bus, so it is waited for.
    EXPECT_TRUE(logind.waitFor([&] { return logind.heldInhibitors() == 0; }));
    EXPECT_TRUE(logger->errors.empty());
}

}  // namespace
}  // namespace quorvel
