// Starts the real app offscreen on a temporary home, lets it track, and quits it the way the
// session manager does.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "core/TimeEntryRepository.h"
#include "core/TrackingStateRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "support/DisplaySession.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class AppSmoke : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* dir : {"data", "config", "runtime"}) {
            ASSERT_TRUE(QDir(home.path()).mkpath(dir));
        }
        QFile::setPermissions(path("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path(const char* name) const { return QDir(home.path()).filePath(name); }
    std::filesystem::path storeFile() const {
        return std::filesystem::path(path("data").toStdString()) / "orbenu" / "defaults.sqlite3";
    }

    std::unique_ptr<QProcess> launch(const QStringList& arguments = {},
                                     const std::map<QString, QString>& extra = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment;
        environment.insert("PATH", qEnvironmentVariable("PATH"));
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", path("data"));
        environment.insert("XDG_CONFIG_HOME", path("config"));
        environment.insert("XDG_RUNTIME_DIR", path("runtime"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("TZ", "Europe/Berlin");
        for (const auto& [name, value] : extra) {
            environment.insert(name, value);
        }
        for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(inherited)) {
                environment.insert(inherited, qEnvironmentVariable(inherited));
            }
        }
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(ORBENU_BINARY, arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    std::vector<TimeEntry> storedEntries() {
        auto storage = std::make_shared<UserDefaultsStorage>(storeFile());
        return TimeEntryRepository(storage).allEntries();
    }

    /// Polls the store the app writes until `done` holds or the time is up.
    bool waitForStore(const std::function<bool(const std::vector<TimeEntry>&)>& done,
                      std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (std::filesystem::exists(storeFile()) && done(storedEntries())) {
                return true;
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    void enableTracking() {
        auto storage = std::make_shared<UserDefaultsStorage>(storeFile());
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        TrackingStateRepository(storage).save(state);
    }

    static bool hasRunningEntry(const std::vector<TimeEntry>& entries) {
        return std::any_of(entries.begin(), entries.end(),
                           [](const TimeEntry& entry) { return entry.isRunning(); });
    }

    /// Every stored entry has ended and lasted at least the one second a closed entry lasts.
    void expectAllEntriesClosed() {
        const auto entries = storedEntries();
        ASSERT_FALSE(entries.empty());
        for (const auto& entry : entries) {
            ASSERT_TRUE(entry.endTime);
            EXPECT_GE(secondsBetween(entry.startTime, *entry.endTime), 1.0);
        }
    }

    QTemporaryDir home;
};

TEST_F(AppSmoke, TracksWhileRunningAndClosesTheEntryOnQuit) {
    {
        auto storage = std::make_shared<UserDefaultsStorage>(storeFile());
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        TrackingStateRepository(storage).save(state);
    }
    auto app = launch();
    const auto hasRunningEntry = [](const std::vector<TimeEntry>& entries) {
        return std::any_of(entries.begin(), entries.end(),
                           [](const TimeEntry& entry) { return entry.isRunning(); });
    };
    ASSERT_TRUE(waitForStore(hasRunningEntry, 30s)) << "no entry was opened";
    // A few heartbeats.
    std::this_thread::sleep_for(4s);
    ASSERT_EQ(app->state(), QProcess::Running);

    // A second start hands over to the running app and ends.
    auto second = launch();
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(app->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(20000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);

    const auto entries = storedEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_FALSE(hasRunningEntry(entries));
    for (const auto& entry : entries) {
        ASSERT_TRUE(entry.endTime);
        EXPECT_GE(secondsBetween(entry.startTime, *entry.endTime), 1.0);
    }
    auto storage = std::make_shared<UserDefaultsStorage>(storeFile());
    const TrackingState state = TrackingStateRepository(storage).load();
    EXPECT_TRUE(state.isEnabled);
    EXPECT_EQ(state.activeEntryId, std::nullopt);
    // The language of this run was written before any window existed.
    EXPECT_EQ(storage->loadValue("AppleLanguages"),
              (StoredValue{StoredValue::Kind::other, R"(["en"])"}));
    // Nothing is left behind in the runtime directory.
    EXPECT_TRUE(QDir(path("runtime"))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                    .isEmpty());
}

// A closed terminal or an ended login session sends SIGHUP; its default action would end the
// app with the entry open.
TEST_F(AppSmoke, AHangUpQuitsLikeTheQuitCommand) {
    enableTracking();
    auto app = launch({"--hidden"});
    ASSERT_TRUE(waitForStore(hasRunningEntry, 30s)) << "no entry was opened";

    ::kill(static_cast<pid_t>(app->processId()), SIGHUP);
    ASSERT_TRUE(app->waitForFinished(20000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    expectAllEntriesClosed();
}

// Qt ends the process by itself when its X server goes away; the entry must not stay open.
TEST_F(AppSmoke, ALostXServerStillClosesTheRunningEntry) {
    std::optional<test::DisplaySession> server;
    try {
        server.emplace(test::DisplaySession::Kind::x11);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no X server for this test: " << error.what();
    }
    enableTracking();
    auto app = launch({}, {{"QT_QPA_PLATFORM", "xcb"},
                           {"DISPLAY", QString::fromStdString(server->x11Display())}});
    ASSERT_TRUE(waitForStore(hasRunningEntry, 30s)) << "no entry was opened";
    // A few heartbeats on the real display.
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(app->state(), QProcess::Running);

    server->killX11Server();
    ASSERT_TRUE(app->waitForFinished(20000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 1) << "the exit status Qt gives a lost display";
    EXPECT_FALSE(hasRunningEntry(storedEntries()));
    expectAllEntriesClosed();
}

// The same on Wayland, where Qt notices the loss on its own event thread and ends with _exit.
TEST_F(AppSmoke, ALostWaylandCompositorStillClosesTheRunningEntry) {
    std::optional<test::DisplaySession> compositor;
    try {
        compositor.emplace(test::DisplaySession::Kind::wayland);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no Wayland compositor for this test: " << error.what();
    }
    enableTracking();
    // On a compositor without a seat Qt 6.4 crashes creating a text field unless the compose
    // input method stands in; it stands in here too, so the test does not hang on the seat.
    auto app =
        launch({"--hidden"},
               {{"QT_QPA_PLATFORM", "wayland"},
                {"QT_IM_MODULE", "compose"},
                {"WAYLAND_DISPLAY", QString::fromStdString(compositor->waylandSocket().string())}});
    ASSERT_TRUE(waitForStore(hasRunningEntry, 30s)) << "no entry was opened";
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(app->state(), QProcess::Running);

    compositor->killCompositor();
    ASSERT_TRUE(app->waitForFinished(20000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 1) << "the exit status Qt gives a lost display";
    EXPECT_FALSE(hasRunningEntry(storedEntries()));
    expectAllEntriesClosed();
}

}  // namespace
}  // namespace quorvel
