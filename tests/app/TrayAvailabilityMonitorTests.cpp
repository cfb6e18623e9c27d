#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>
#include <memory>

#include "app/linux/TrayAvailabilityMonitor.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/PrivateBus.h"
#include "support/QtEventLoop.h"

namespace quorvel {
namespace {

class TrayAvailabilityMonitorTest : public ::testing::Test {
  protected:
    void TearDown() override {
        monitor.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
    }
    void startMonitor(bool iconCanShow = true) {
        monitor = std::make_unique<TrayAvailabilityMonitor>(
            QDBusConnection::connectToBus(address, QStringLiteral("monitor")),
            TrayAvailabilityMonitor::Options{.followX11Tray = false,
                                             .iconCanShow = [iconCanShow] { return iconCanShow; }});
        changes =
            std::make_unique<QSignalSpy>(monitor.get(), &TrayHostMonitoring::availabilityChanged);
    }
    bool becomes(bool available) {
        return test::processEventsUntil([&] { return monitor->isAvailable() == available; });
    }

    test::PrivateBus bus;
    QString address = QString::fromStdString(bus.address());
    test::FakeStatusNotifierWatcher watcher{bus.address()};
    std::unique_ptr<TrayAvailabilityMonitor> monitor;
    std::unique_ptr<QSignalSpy> changes;
};

TEST_F(TrayAvailabilityMonitorTest, FollowsTheWatcherAndItsHostsAsTheyComeAndGo) {
    startMonitor();
    EXPECT_FALSE(monitor->isAvailable());

    watcher.appear(/*hostRegistered=*/true);
    ASSERT_TRUE(becomes(true));

    watcher.setHostRegistered(false);
    ASSERT_TRUE(becomes(false));
    watcher.setHostRegistered(true);
    ASSERT_TRUE(becomes(true));

    watcher.disappear();
    ASSERT_TRUE(becomes(false));

    // A watcher without a host is no tray yet: the host registering later makes it one.
    watcher.appear(/*hostRegistered=*/false);
    ASSERT_TRUE(test::processEventsUntil([&] { return monitor->hasStatusNotifierWatcher(); }));
    EXPECT_FALSE(monitor->isAvailable());
    watcher.setHostRegistered(true);
    ASSERT_TRUE(becomes(true));

    // Each change once, none for unchanged answers.
    QList<bool> seen;
    for (const QList<QVariant>& change : *changes) {
        seen.append(change.first().toBool());
    }
    EXPECT_EQ(seen, (QList<bool>{true, false, true, false, true}));
}

TEST_F(TrayAvailabilityMonitorTest, AHostThereAtStartIsKnownAtOnce) {
    watcher.appear(/*hostRegistered=*/true);
    startMonitor();
    EXPECT_TRUE(monitor->isAvailable());
    EXPECT_TRUE(monitor->hasStatusNotifierHost());
}

// Qt settles its tray's protocol once per process: a host it cannot use is no tray for the app.
TEST_F(TrayAvailabilityMonitorTest, AHostTheIconCannotShowInDoesNotCount) {
    watcher.appear(/*hostRegistered=*/true);
    startMonitor(/*iconCanShow=*/false);
    EXPECT_TRUE(monitor->hasStatusNotifierHost());
    EXPECT_FALSE(monitor->isAvailable());
    watcher.disappear();
    ASSERT_TRUE(test::processEventsUntil([&] { return !monitor->hasStatusNotifierWatcher(); }));
    watcher.appear(/*hostRegistered=*/true);
    ASSERT_TRUE(test::processEventsUntil([&] { return monitor->hasStatusNotifierHost(); }));
    EXPECT_FALSE(monitor->isAvailable());
    EXPECT_TRUE(changes->isEmpty());
}

// The session's bus may end together with the display, just before the app asks it: the
// monitor then finds no tray, at once, rather than waiting without end or aborting inside
// the bus library.
TEST_F(TrayAvailabilityMonitorTest, ABusThatHasGoneMeansNoTrayAndNoWait) {
    watcher.appear(/*hostRegistered=*/true);
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("monitor"));
    ASSERT_TRUE(connection.isConnected());
    bus.stop();
    ASSERT_TRUE(test::processEventsUntil([&] { return !connection.isConnected(); }));

    monitor = std::make_unique<TrayAvailabilityMonitor>(
        connection, TrayAvailabilityMonitor::Options{.followX11Tray = false,
                                                     .iconCanShow = [] { return true; }});
    EXPECT_FALSE(monitor->isAvailable());
    EXPECT_FALSE(monitor->hasStatusNotifierWatcher());
}

}  // namespace
}  // namespace quorvel
