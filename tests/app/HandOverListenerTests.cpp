#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/launch/HandOverListener.h"
#include "core/ports/AppLogging.h"
#include "platform/UnixSocket.h"

#include "support/Fakes.h"
#include "support/QtEventLoop.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::processEventsUntil;

/// A connected client socket (blocking); -1 when it cannot be had.
int connectTo(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendAndClose(int fd, const std::string& bytes) {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

bool anyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

/// Whether the other end has closed the connection.
bool closedByPeer(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

class HandOverListenerTest : public ::testing::Test {
  protected:
    std::unique_ptr<HandOverListener> listen(HandOverListener::Limits limits) {
        const int fd = unixsocket::listenAt(socket(), 16);
        EXPECT_GE(fd, 0);
        auto listener = std::make_unique<HandOverListener>(fd, log, limits);
        QObject::connect(listener.get(), &HandOverListener::messageReceived,
                         [this](const QByteArray& message) { received.push_back(message); });
        return listener;
    }
    std::filesystem::path socket() const {
        return std::filesystem::path(dir.path().toStdString()) / "orbenu.socket";
    }

    QTemporaryDir dir;
    std::shared_ptr<test::RecordingLogger> log = std::make_shared<test::RecordingLogger>();
    std::vector<QByteArray> received;
};

TEST_F(HandOverListenerTest, HoldsAtMostItsLimitAndClosesConnectionsThatNeverEnd) {
    auto listener = listen({.maxConnections = 2,
                            .messageTimeout = 300ms,
                            .retryAfterExhaustion = 50ms,
                            .maxMessageBytes = 64});
    const int silentA = connectTo(socket());
    const int silentB = connectTo(socket());
    const int waiting = connectTo(socket());
    ASSERT_GE(silentA, 0);
    ASSERT_GE(silentB, 0);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(processEventsUntil([&] { return anyLineHas(log->errors, "weitere warten"); }));
    EXPECT_EQ(listener->openConnections(), 2u);

    // The waiting one is taken once a silent one has been closed for its silence. The two
    // silent ones need not end in the same turn of the event loop (Qt may round their timers
    // apart), so the message can come before the second has been closed: wait for both.
    const auto droppedForSilence = [&] {
        return std::count_if(log->errors.begin(), log->errors.end(), [](const std::string& line) {
            return line.find("noch unvollständig") != std::string::npos;
        });
    };
    sendAndClose(waiting, "hello");
    ASSERT_TRUE(
        processEventsUntil([&] { return received.size() == 1 && droppedForSilence() >= 2; }));
    EXPECT_EQ(received[0], QByteArray("hello"));
    EXPECT_TRUE(closedByPeer(silentA));
    EXPECT_TRUE(closedByPeer(silentB));
    EXPECT_EQ(droppedForSilence(), 2);

    // Too long: dropped, and said so without the bytes.
    sendAndClose(connectTo(socket()), std::string(65, 'x'));
    ASSERT_TRUE(processEventsUntil([&] { return anyLineHas(log->errors, "länger als 64 Bytes"); }));
    EXPECT_FALSE(anyLineHas(log->errors, "xxxx"));
    ::close(silentA);
    ::close(silentB);
    ASSERT_TRUE(processEventsUntil([&] { return listener->openConnections() == 0; }));
    EXPECT_EQ(received.size(), 1u);
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A process out of file descriptors cannot take a connection; the listener waits for room and
// goes on by itself instead of giving up for good.
TEST_F(HandOverListenerTest, GoesOnByItselfOnceDescriptorsAreFreeAgain) {
    auto listener = listen({.maxConnections = 8,
                            .messageTimeout = 10s,
                            .retryAfterExhaustion = 50ms,
                            .maxMessageBytes = 1024});
    sendAndClose(connectTo(socket()), "before");
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 1; }));
    // UBSan checks an object's type on its first use of a kind and needs a free descriptor to
    // do so: the hand-over above met the listener's kinds, this meets the logger's, and the
    // wait below reads plain values only.
    static_cast<AppLogging&>(*log).info("warm-up");
    const std::vector<std::string>& errors = log->errors;
    const std::filesystem::path path = socket();

    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = std::min<rlim_t>(original.rlim_max, openDescriptorCount() + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    // Every descriptor but one in use; the client takes the last.
    std::vector<int> filler;
    for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(fd);
    }
    ::close(filler.back());
    filler.pop_back();
    const int client = connectTo(path);
    const bool paused = client >= 0 && processEventsUntil([&errors] {
                            return anyLineHas(errors, "Übergaben pausieren: accept: ");
                        });
    for (const int fd : filler) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(paused) << "the listener took a connection without a descriptor";

    sendAndClose(client, "after");
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1], QByteArray("after"));
    EXPECT_TRUE(anyLineHas(log->infos, "wieder angenommen"));
}

}  // namespace
}  // namespace quorvel
