/*
 * Builds a DependencyContainer on fake platform services and checks what building, start(),
 * shutdown() and destruction each do. Platform supplies the factories and keeps the sleep and
 * network fakes, so a test can still read them after the container has shut down. Timers sit on a
 * virtual scheduler and are counted, not waited for. The work executor runs its jobs on another
 * thread, so the tests meet it through latches, atomics and a stop token. The order to keep is
 * start, stop and join the workers, then release the services.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "app/launch/DependencyContainer.h"
#include "support/FakeNetworkReachability.h"
#include "support/FakeSleepMonitor.h"
#include "support/InMemoryKeychain.h"
#include "support/TestConditions.h"
#include "support/TrackingCore.h"
#include "support/VirtualScheduler.h"
#include "viewmodels/DashboardViewModel.h"
#include "viewmodels/LoginGateViewModel.h"
#include "viewmodels/ProductTourViewModel.h"
#include "viewmodels/SettingsViewModel.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// The factories capture this, so a Platform must stay in place while a container may still call
// them; the tests declare it before the container.
struct Platform {
    std::shared_ptr<test::FakeSleepMonitor> sleep = std::make_shared<test::FakeSleepMonitor>();
    std::shared_ptr<test::FakeNetworkReachability> reachability =
        std::make_shared<test::FakeNetworkReachability>();

    PlatformFactories factories() {
        // The sleep monitor and the reachability are handed out as shared members that a test can
        // inspect; the other factories make a new object at each call.
        PlatformFactories platform;
        platform.makeStorage = [] { return std::make_shared<test::InMemoryStorage>(); };
        platform.makeClock = [] { return std::make_shared<test::FakeClock>(); };
        platform.makeLogger = [] { return std::make_shared<test::RecordingLogger>(); };
        platform.makeSleepMonitor = [this](std::shared_ptr<AppLogging>) { return sleep; };
        platform.makeLoginItemManager = [](std::shared_ptr<AppLogging>) {
            return std::make_shared<test::RecordingLoginItem>();
        };
        platform.makeScreenLockStatusProvider = [] {
            return std::make_shared<test::FakeScreenLock>();
        };
        platform.makeNetworkReachability = [this](std::shared_ptr<AppLogging>) {
            return reachability;
        };
        platform.makeKeychainService = [](std::shared_ptr<AppLogging>) {
            return std::make_shared<test::InMemoryKeychain>();
        };
        return platform;
    }
};

TEST(DependencyContainer, StartStartsNetworkMonitoringAndTheHeartbeat) {
    Platform platform;
    auto scheduler = std::make_shared<test::VirtualScheduler>();
    DependencyContainer container(platform.factories(), scheduler);
    // Asking twice must give the same object, not a second monitor.
    EXPECT_EQ(container.networkReachability(), container.networkReachability());
    EXPECT_FALSE(platform.reachability->monitoring) << "building does not start monitoring";

    container.start();
    EXPECT_EQ(platform.reachability->startCalls, 1);
    EXPECT_EQ(scheduler->activeTimerCount(), 2u) << "the heartbeat and the sync timer";
    EXPECT_TRUE(platform.sleep->monitoring);
}

TEST(DependencyContainer, ALocalOnlyBuildHasNoBackendAndRestoresToSignedOut) {
    Platform platform;
    auto scheduler = std::make_shared<test::VirtualScheduler>();
    DependencyContainer container(platform.factories(), scheduler);
    EXPECT_FALSE(container.isCloudConfigured());
    EXPECT_EQ(container.backendClient(), nullptr);
    EXPECT_EQ(container.remoteProjectStore(), nullptr);
    // Without a backend the engine itself serves as the sync requester.
    EXPECT_EQ(container.syncRequester(), container.syncEngine());
    EXPECT_EQ(container.authService()->authStatus(), AuthStatus::loading());

    std::latch restored(1);
    // Subscribed before start(), so the change to signed out cannot be missed. The latch holds the
    // test until that status arrives.
    auto subscription = container.authService()->subscribeAuthStatus([&](const AuthStatus& s) {
        if (s == AuthStatus::signedOut())
            restored.count_down();
    });
    container.start();
    restored.wait();
    EXPECT_EQ(container.syncEngine()->status(), SyncStatus::idle());
}

// The process must end cleanly also while a request is under way on the worker.
TEST(DependencyContainer, ShutdownStopsTimersAndWorkersBeforeServicesGo) {
    Platform platform;
    auto scheduler = std::make_shared<test::VirtualScheduler>();
    auto container = std::make_unique<DependencyContainer>(platform.factories(), scheduler);
    container->start();
    // A weak pointer watches the repository without keeping it alive; a shared one would prevent
    // the release that is checked at the end.
    std::weak_ptr<TimeEntryRepositoryProtocol> repository = container->timeEntryRepository();
    auto executor = container->workExecutor();

    std::latch inFlight(1);
    std::atomic<bool> stoppedEarly{false};
    std::atomic<bool> repositoryAliveThroughout{true};
    // Stays busy until asked to stop and watches that the repository still exists. If no stop
    // request comes within the scaled ten seconds, the loop ends by itself and stoppedEarly stays
    // false, so the test fails instead of hanging.
    executor->post([&, token = executor->stopToken()] {
        inFlight.count_down();
        const auto giveUp = std::chrono::steady_clock::now() + test::scaled(10s);
        while (!token.stop_requested() && std::chrono::steady_clock::now() < giveUp) {
            if (repository.expired()) {
                repositoryAliveThroughout = false;
            }
            std::this_thread::sleep_for(1ms);
        }
        stoppedEarly = token.stop_requested();
        if (repository.expired()) {
            repositoryAliveThroughout = false;
        }
    });
    std::atomic<bool> waitingRan{false};
    // Still waiting for its delay when the shutdown comes; the handle shows that it was cancelled.
    WorkHandle waiting = executor->postAfter(50ms, [&] { waitingRan = true; });
    // The shutdown must find the job running. One still in the queue might never start, and
    // stoppedEarly would stay false.
    inFlight.wait();

    container->shutdown();

    EXPECT_TRUE(stoppedEarly) << "the running request was asked to stop and was joined";
    EXPECT_TRUE(repositoryAliveThroughout) << "services outlive the work that uses them";
    EXPECT_TRUE(waiting.isCancelled());
    EXPECT_FALSE(waitingRan);
    EXPECT_EQ(scheduler->activeTimerCount(), 0u);
    EXPECT_FALSE(platform.sleep->monitoring);
    EXPECT_EQ(platform.reachability->stopCalls, 1);
    EXPECT_TRUE(repository.expired()) << "the container let its services go";
    // Work offered after the shutdown is refused: the returned handle is already cancelled.
    EXPECT_TRUE(executor->post([&] { waitingRan = true; }).isCancelled());

    container.reset();  // a second shutdown from the destructor changes nothing
    EXPECT_EQ(platform.reachability->stopCalls, 1);
}

// The windows showing the view models are torn down between the shutdown and the container's end.
TEST(DependencyContainer, ViewModelsOutliveTheShutdownAndGoWithTheContainer) {
    Platform platform;
    auto scheduler = std::make_shared<test::VirtualScheduler>();
    auto container = std::make_unique<DependencyContainer>(platform.factories(), scheduler);
    // A QPointer turns null when its object is destroyed, so these four watch the view models
    // without owning them. The getters return references, and the objects belong to the container.
    QPointer<QObject> gate = &container->loginGateViewModel();
    QPointer<QObject> dashboard = &container->dashboardViewModel();
    QPointer<QObject> settings = &container->settingsViewModel();
    QPointer<QObject> tour = &container->productTourViewModel();
    EXPECT_EQ(&container->settingsViewModel(), settings.data()) << "each is built once";

    container->shutdown();
    EXPECT_TRUE(gate && dashboard && settings && tour);
    container.reset();
    // Holds only if each of the four is gone; one survivor would make the expression true.
    EXPECT_FALSE(gate || dashboard || settings || tour);
}

}  // namespace
}  // namespace quorvel
