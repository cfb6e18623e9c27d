#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "app/SingleInstance.h"

#include "support/QtEventLoop.h"

namespace quorvel {
namespace {

using test::processEventsUntil;

class SingleInstanceTest : public ::testing::Test {
  protected:
    QTemporaryDir runtime;
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    QSignalSpy spy(&first, &SingleInstance::handedOver);
    first.markReady();

    SingleInstance second(runtime.path(), "orbenu");
    const QStringList arguments{"orbenu-auth://oauth/callback#a=1", "", "Grüße"};
    EXPECT_EQ(second.start(arguments), SingleInstance::Role::handedOver);
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).toStringList(), arguments);

    SingleInstance third(runtime.path(), "orbenu");
    EXPECT_EQ(third.start({}), SingleInstance::Role::handedOver);
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 2; }));
    EXPECT_EQ(spy.at(1).at(0).toStringList(), QStringList());
}

TEST_F(SingleInstanceTest, ALaterStartHandsOverItsActivationTokenWhenItIsPlainText) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    QSignalSpy spy(&first, &SingleInstance::handedOver);
    first.markReady();

    struct Case {
        std::optional<QByteArray> environment;
        QString delivered;
    };
    const std::vector<Case> cases = {
        {std::nullopt, QString()},
        {QByteArray("weston-1234_abc:XYZ/9"), QStringLiteral("weston-1234_abc:XYZ/9")},
        {QByteArray("two words"), QString()},
        {QByteArray("line\nbreak"), QString()},
        {QByteArray(1025, 'a'), QString()},
        {QByteArray(1024, 'a'), QString(1024, QLatin1Char('a'))},
    };
    for (const auto& [environment, delivered] : cases) {
        if (environment) {
            qputenv("XDG_ACTIVATION_TOKEN", *environment);
        } else {
            qunsetenv("XDG_ACTIVATION_TOKEN");
        }
        const auto before = spy.count();
        SingleInstance later(runtime.path(), "orbenu");
        ASSERT_EQ(later.start({"--hidden"}), SingleInstance::Role::handedOver);
        ASSERT_TRUE(processEventsUntil([&] { return spy.count() == before + 1; }));
        EXPECT_EQ(spy.last().at(0).toStringList(), QStringList{"--hidden"});
        EXPECT_EQ(spy.last().at(1).toString(), delivered)
            << environment.value_or("(unset)").left(40).toStdString();
    }
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

TEST_F(SingleInstanceTest, AMessageWithoutATokenFromAnOlderStartStillHandsOver) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    first.markReady();
    QSignalSpy spy(&first, &SingleInstance::handedOver);
    QLocalSocket socket;
    socket.connectToServer(first.socketPath());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(QByteArray("orbenu-handover-1\n--hidden", 26) + '\0');
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList{"--hidden"});
    EXPECT_EQ(spy.at(0).at(1).toString(), QString());
}

TEST_F(SingleInstanceTest, TheSocketIsForTheUserOnly) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    const QFileInfo socket(first.socketPath());
    EXPECT_TRUE(socket.isAbsolute());
    EXPECT_EQ(socket.permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
}

TEST_F(SingleInstanceTest, HandOversBeforeTheAppIsReadyAreQueuedInOrder) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    QSignalSpy spy(&first, &SingleInstance::handedOver);
    for (const QString& argument : {QStringLiteral("a"), QStringLiteral("b")}) {
        SingleInstance later(runtime.path(), "orbenu");
        ASSERT_EQ(later.start({argument}), SingleInstance::Role::handedOver);
        const auto expected = argument == "a" ? 1 : 2;
        // Let the first take this one in before the next connects.
        ASSERT_TRUE(processEventsUntil([&] { return first.pendingCount() == expected; }));
    }
    EXPECT_EQ(spy.count(), 0);
    first.markReady();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList{"a"});
    EXPECT_EQ(spy.at(1).at(0).toStringList(), QStringList{"b"});
}

TEST_F(SingleInstanceTest, ALeftoverSocketFileDoesNotBlockANewStart) {
    {
        QFile stale(QDir(runtime.path()).filePath("orbenu.socket"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first(runtime.path(), "orbenu");
    EXPECT_EQ(first.start({}), SingleInstance::Role::primary);
}

TEST_F(SingleInstanceTest, ALockHolderThatNeverListensMakesALaterStartFail) {
    QLockFile lock(QDir(runtime.path()).filePath("orbenu.lock"));
    ASSERT_TRUE(lock.tryLock(0));
    SingleInstance later(runtime.path(), "orbenu");
    EXPECT_EQ(later.start({"x"}, 200), SingleInstance::Role::failed);
}

TEST_F(SingleInstanceTest, GarbageAndOversizedMessagesAreDropped) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    first.markReady();
    QSignalSpy spy(&first, &SingleInstance::handedOver);
    for (const QByteArray& payload :
         {QByteArray("not a message"), QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff", 8),
          QByteArray("orbenu-handover-1\nunterminated"),
          QByteArray("orbenu-handover-1\n") + QByteArray(SingleInstance::kMaxMessageBytes, 'x') +
              '\0'}) {
        QLocalSocket socket;
        socket.connectToServer(first.socketPath());
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(payload);
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
    }
    SingleInstance later(runtime.path(), "orbenu");
    ASSERT_EQ(later.start({"valid"}), SingleInstance::Role::handedOver);
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() >= 1; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList{"valid"});
}

}  // namespace
}  // namespace quorvel
