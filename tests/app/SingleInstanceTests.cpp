/*
 * Tests how a start either becomes the running app or passes its arguments to the one already
 * running. Each test has its own temporary directory, in which the lock file and the socket meet.
 * Usually a first instance becomes primary and is marked ready, a later one on the same thread
 * hands over, and the test runs the event loop until the first emits its signal. Where one side
 * has to misbehave, be slow or belong to another user, the test plays that side itself with a bare
 * lock, socket, thread or child process.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "app/launch/HandOverMessage.h"
#include "app/linux/SingleInstance.h"
#include "platform/FileLock.h"
#include "platform/UnixSocket.h"

#include "support/Fakes.h"
#include "support/OtherUser.h"
#include "support/QtEventLoop.h"

namespace quorvel {

// Reads the private queue, because a hand-over that arrives before `markReady` emits no signal a
// test could wait for. The specialization stands outside the unnamed namespace since it must be
// declared in a namespace that encloses its template.
template <>
struct TestSeam<SingleInstance> {
    /// Hand-overs waiting for `markReady`. Main thread.
    static qsizetype pendingCount(const SingleInstance& instance) {
        return instance.pending_.size();
    }
};

namespace {

using test::processEventsUntil;

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
  protected:
    std::filesystem::path file(const char* name) const {
        return std::filesystem::path(QDir(runtime.path()).filePath(name).toStdString());
    }
    // True if one of the error lines so far contains `text`; the rest of the line may change
    // freely.
    bool logged(const std::string& text) const {
        return std::any_of(log->errors.begin(), log->errors.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

    // A fresh directory per test keeps locks and sockets of different tests apart, and it is
    // removed with the fixture.
    QTemporaryDir runtime;
    // Records errors only for the instances that are given it; many tests here leave it out.
    std::shared_ptr<test::RecordingLogger> log = std::make_shared<test::RecordingLogger>();
};

/// Reads what one connection to `listeningFd` brings until it closes; empty after `limit`.
QByteArray receiveOne(int listeningFd, std::chrono::milliseconds limit) {
    // The limit covers the wait for a connection only. Once one is accepted, the reads below block
    // until the sender closes.
    pollfd waiting{.fd = listeningFd, .events = POLLIN, .revents = 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) {
        return {};
    }
    const int connection = ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
    QByteArray received;
    char buffer[4096];
    ssize_t n = 0;
    // A stream may deliver one message in several pieces, so they are joined until read() returns
    // 0 at the sender's close, or -1 on an error.
    while ((n = ::read(connection, buffer, sizeof(buffer))) > 0) {
        received.append(buffer, n);
    }
    ::close(connection);
    return received;
}

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    QSignalSpy spy(&first, &SingleInstance::handedOver);
    // Without this the hand-overs below would be queued and the spy would stay empty.
    first.markReady();

    SingleInstance second(runtime.path(), "orbenu");
    // An empty argument in the middle and non-ASCII letters must both survive the encoding: three
    // arguments go in and the same three must come out.
    const QStringList arguments{"orbenu-auth://oauth/callback#a=1", "", "Grüße"};
    EXPECT_EQ(second.start(arguments), SingleInstance::Role::handedOver);
    // Both instances live on this thread, so the first takes the message in only while the test
    // runs the event loop.
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).toStringList(), arguments);

    SingleInstance third(runtime.path(), "orbenu");
    // A start without arguments still counts as a hand-over. It must arrive as an empty list, not
    // as a list with one empty string.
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
        // nullopt stands for a variable that is not set at all.
        std::optional<QByteArray> environment;
        QString delivered;
    };
    // A space or a line break makes a token unusable, and the length limit lies between 1024
    // bytes, which pass, and 1025, which do not. An unusable token is delivered as an empty
    // string; it does not stop the hand-over.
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
        // The spy keeps the signals of earlier cases, so each case waits for exactly one more than
        // before.
        const auto before = spy.count();
        SingleInstance later(runtime.path(), "orbenu");
        ASSERT_EQ(later.start({"--hidden"}), SingleInstance::Role::handedOver);
        ASSERT_TRUE(processEventsUntil([&] { return spy.count() == before + 1; }));
        // The arguments must arrive whether or not the token was dropped.
        EXPECT_EQ(spy.last().at(0).toStringList(), QStringList{"--hidden"});
        EXPECT_EQ(spy.last().at(1).toString(), delivered)
            << environment.value_or("(unset)").left(40).toStdString();
    }
    // The environment belongs to the whole process; a token left here would go along with the
    // starts of later tests.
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
    // The explicit length must match the text: 17 characters of header, 1 line break and 8 for
    // "--hidden" make 26. The NUL added after it ends the argument, and nothing follows where a
    // token could stand.
    socket.write(QByteArray("orbenu-handover-1\n--hidden", 26) + '\0');
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 1; }));
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList{"--hidden"});
    // A missing token reads as an empty one, just like a token that was dropped.
    EXPECT_EQ(spy.at(0).at(1).toString(), QString());
}

TEST_F(SingleInstanceTest, TheSocketIsForTheUserOnly) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    const QFileInfo socket(first.socketPath());
    EXPECT_TRUE(socket.isAbsolute());
    // The mask keeps only the read and write bits of group and others; the result must be empty,
    // whatever the owner may do.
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
        // The queue holds 1 entry after "a" and 2 after "b".
        const auto expected = argument == "a" ? 1 : 2;
        // Let the first take this one in before the next connects.
        ASSERT_TRUE(processEventsUntil(
            [&] { return TestSeam<SingleInstance>::pendingCount(first) == expected; }));
    }
    // Events have been processed by now, so a signal sent too early would already be counted.
    EXPECT_EQ(spy.count(), 0);
    first.markReady();
    // No event loop runs in between: `markReady` itself must emit the queued hand-overs before it
    // returns.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList{"a"});
    EXPECT_EQ(spy.at(1).at(0).toStringList(), QStringList{"b"});
}

TEST_F(SingleInstanceTest, ALeftoverSocketFileDoesNotBlockANewStart) {
    {
        // A plain empty file takes the socket's place. The lock is free, so the new start must
        // become primary despite the file. The inner block closes the file before that start.
        QFile stale(QDir(runtime.path()).filePath("orbenu.socket"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first(runtime.path(), "orbenu");
    EXPECT_EQ(first.start({}), SingleInstance::Role::primary);
}

// One case of the waiting test: what the lock holder does after its wait, and the role the later
// start must then end with.
struct StartingHolder {
    const char* name;
    /// After the wait, the holder listens (and takes the hand-over) or ends without.
    bool listens;
    SingleInstance::Role role;
};

class SingleInstanceWhileStarting : public SingleInstanceTest,
                                    public ::testing::WithParamInterface<StartingHolder> {};

// A start that holds the lock but does not listen yet is still starting (slow under load, at
// login): a later start waits for it, or takes its place when it ends.
TEST_P(SingleInstanceWhileStarting, ALaterStartWaitsForTheLockHolder) {
    // Takes the lock before the later start exists, so that start cannot win it by being quicker.
    auto holder = std::make_unique<FileLock>(file("orbenu.lock"), FileLock::Links::refuse);
    ASSERT_EQ(holder->tryLock(), FileLock::Outcome::acquired);
    QByteArray received;
    // Timed from before the holder's thread begins its second of starting.
    const auto began = std::chrono::steady_clock::now();
    // Plays the first process on its own thread, because `later.start` blocks the main thread
    // meanwhile.
    std::thread starting([&] {
        std::this_thread::sleep_for(1s);
        if (!GetParam().listens) {
            // Giving up the lock without ever having listened lets the later start become primary.
            holder->removeAndRelease();
            return;
        }
        const int fd = unixsocket::listenAt(file("orbenu.socket"), 4);
        // Written on this thread and read on the main thread only after the join, so it needs no
        // lock.
        received = receiveOne(fd, 60s);
        ::close(fd);
    });

    SingleInstance later(runtime.path(), "orbenu", log);
    const QStringList arguments{"orbenu-auth://oauth/callback#access_token=a&refresh_token=r"};
    EXPECT_EQ(later.start(arguments), GetParam().role);
    // Both outcomes depend on something the holder does only after its second of sleep. A shorter
    // time would mean that the later start did not wait.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
    starting.join();
    if (GetParam().listens) {
        const auto handOver = HandOver::decode(received);
        ASSERT_TRUE(handOver);
        EXPECT_EQ(handOver->arguments, arguments);
    }
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(log->errors.empty()) << log->errors.front();
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Holders, SingleInstanceWhileStarting,
    ::testing::Values(StartingHolder{"ThatBeginsToListen", true, SingleInstance::Role::handedOver},
                      StartingHolder{"ThatEnds", false, SingleInstance::Role::primary}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, AHandOverTooLongIsRefusedByTheSenderWithOneLineWithoutIt) {
    SingleInstance first(runtime.path(), "orbenu");
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    first.markReady();
    QSignalSpy spy(&first, &SingleInstance::handedOver);

    // The run of T alone is as long as the largest message, so the whole is over the limit
    // whatever the encoding adds.
    const QString link = "orbenu-auth://oauth/callback#access_token=" +
                         QString(SingleInstance::kMaxMessageBytes, 'T') + "&refresh_token=r";
    SingleInstance later(runtime.path(), "orbenu", log);
    EXPECT_EQ(later.start({link}), SingleInstance::Role::tooLarge);
    ASSERT_EQ(log->errors.size(), 1u);
    EXPECT_NE(log->errors[0].find("Übergabe abgelehnt"), std::string::npos) << log->errors[0];
    // The log line must report the refusal without repeating the link, which carries an access
    // token.
    EXPECT_EQ(log->errors[0].find("TTTT"), std::string::npos);
    // Runs pending events, so that a message sent in spite of the refusal would reach the spy
    // before it is checked.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(spy.count(), 0);
}

// Another user's program listening where the app expects its own gets nothing.
TEST_F(SingleInstanceTest, NothingIsHandedToAListenerOfAnotherUser) {
    ORBENU_REQUIRE(test::canActAsOtherUser(), "acting as a second user needs root");
    // With the lock taken, the later start cannot become primary and has to turn to the socket.
    FileLock holder(file("orbenu.lock"), FileLock::Links::refuse);
    ASSERT_EQ(holder.tryLock(), FileLock::Outcome::acquired);
    // Bound here; the listener's user is the one that calls listen().
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is left out of the copy, so the path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, file("orbenu.socket").c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The exit code carries the result back: 0 for a connection that closed without a byte, 2 if
    // listening or the ready signal failed, 3 if nobody connected within 30 seconds, 4 if bytes
    // arrived.
    const pid_t listener = test::startAsOtherUser([fd, pipeFds] {
        if (::listen(fd, 4) != 0 || ::write(pipeFds[1], "L", 1) != 1) {
            return 2;
        }
        pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 30'000) != 1) {
            return 3;
        }
        const int connection = ::accept(fd, nullptr, nullptr);
        char buffer[256];
        ssize_t total = 0;
        ssize_t n = 0;
        while ((n = ::read(connection, buffer, sizeof(buffer))) > 0) {
            total += n;
        }
        return total == 0 ? 0 : 4;
    });
    ::close(fd);
    ::close(pipeFds[1]);
    char ready = 0;
    // Blocks until the child listens. The parent has closed its own write end, so if the child
    // dies first, read() returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1) << "the other user's listener did not start";
    ::close(pipeFds[0]);

    SingleInstance later(runtime.path(), "orbenu", log);
    EXPECT_EQ(later.start({"orbenu-auth://oauth/callback#access_token=a&refresh_token=r"}, 5000),
              SingleInstance::Role::foreignListener);
    // Exit code 0 also shows that a connection was made, so the later start gave up after
    // connecting and before sending.
    EXPECT_EQ(test::waitForChild(listener), 0) << "the other user's listener received bytes";
    EXPECT_TRUE(logged("gehört Benutzerkennung " + std::to_string(test::kOtherUid)));
}

// Another user's program that reaches the socket is not heard.
TEST_F(SingleInstanceTest, AHandOverFromAnotherUserIsRefused) {
    ORBENU_REQUIRE(test::canActAsOtherUser(), "acting as a second user needs root");
    // The log goes to the first instance here, since this time the receiver is the one that
    // refuses.
    SingleInstance first(runtime.path(), "orbenu", log);
    ASSERT_EQ(first.start({}), SingleInstance::Role::primary);
    first.markReady();
    QSignalSpy spy(&first, &SingleInstance::handedOver);
    // Opened up here so that the other user can reach the socket at all.
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0711);
    ::chmod(file("orbenu.socket").c_str(), 0666);

    // The message comes from the app's own encoder and is well formed, so its content gives no
    // reason to refuse it.
    const QByteArray message = HandOver{
        .arguments = {"orbenu-auth://oauth/callback#access_token=a&refresh_token=r"},
        .activationToken = {}}.encode();
    const std::string socketPath = file("orbenu.socket").string();
    // Exit code 2 means the connection failed and 3 that the write was not complete. A complete
    // write shows only that the system took the bytes, not that the app accepted them.
    const pid_t sender = test::startAsOtherUser([&message, &socketPath] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return 2;
        }
        return ::write(fd, message.constData(), static_cast<std::size_t>(message.size())) ==
                       message.size()
                   ? 0
                   : 3;
    });
    ASSERT_EQ(test::waitForChild(sender), 0) << "the other user could not reach the socket";
    // The first instance handles the connection only while events run, so its log line has to be
    // waited for.
    ASSERT_TRUE(processEventsUntil([&] {
        return logged("Übergabe abgelehnt: sie kommt von Benutzerkennung " +
                      std::to_string(test::kOtherUid));
    }));
    EXPECT_EQ(spy.count(), 0);

    // The app's own starts are still heard.
    SingleInstance later(runtime.path(), "orbenu");
    ASSERT_EQ(later.start({"--hidden"}), SingleInstance::Role::handedOver);
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() == 1; }));
}

TEST_F(SingleInstanceTest, ALockHolderThatNeverListensMakesALaterStartFail) {
    // Held until the test ends while nothing listens, so the later start can neither become
    // primary nor hand over.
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
    // In order: text without the header, eight bytes of 0xff, a proper header whose argument lacks
    // the closing NUL, and a terminated message that is too long by the length of its header and
    // NUL.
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
    // A valid start afterwards shows that the bad messages neither block the first instance nor
    // stop it listening.
    SingleInstance later(runtime.path(), "orbenu");
    ASSERT_EQ(later.start({"valid"}), SingleInstance::Role::handedOver);
    // Waits for at least one signal, so that a surplus one ends the wait too; the exact count
    // below then catches it, after another round of events.
    ASSERT_TRUE(processEventsUntil([&] { return spy.count() >= 1; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList{"valid"});
}

}  // namespace
}  // namespace quorvel
