// Starts the real app offscreen on a temporary home, lets it track, and quits it the way the
// session manager does.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "support/DisplaySession.h"
#include "support/SmallFilesystem.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::scaled;
using test::scaledMs;

// The app's exit statuses after a lost display, and for an end that left the entry open.
constexpr int kExitDisplayLost = 1;
constexpr int kExitEntryLeftOpen = 4;

class AppSmoke : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* dir : {"data", "config", "runtime"}) {
            ASSERT_TRUE(QDir(home.path()).mkpath(dir));
        }
        QFile::setPermissions(path("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        dataHome = path("data");
    }

    QString path(const QString& name) const { return QDir(home.path()).filePath(name); }
    std::filesystem::path storeFile() const {
        return std::filesystem::path(dataHome.toStdString()) / "orbenu" / "defaults.sqlite3";
    }

    /// Starts the app; its output goes to the test's own, or with `outputFile` into that file.
    std::unique_ptr<QProcess> launch(const QStringList& arguments = {},
                                     const std::map<QString, QString>& extra = {},
                                     const QString& outputFile = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment;
        environment.insert("PATH", qEnvironmentVariable("PATH"));
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", dataHome);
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
        if (outputFile.isEmpty()) {
            process->setProcessChannelMode(QProcess::ForwardedChannels);
        } else {
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->setStandardOutputFile(outputFile, QIODevice::Append);
        }
        process->start(ORBENU_BINARY, arguments);
        EXPECT_TRUE(process->waitForStarted(scaledMs(30000)));
        return process;
    }

    std::vector<TimeEntry> storedEntries() {
        auto storage = std::make_shared<UserDefaultsStorage>(storeFile());
        return TimeEntryRepository(storage).allEntries();
    }

    /// Polls the store the app writes until `done` holds or the (scaled) time is up.
    bool waitForStore(const std::function<bool(const std::vector<TimeEntry>&)>& done,
                      std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + scaled(limit);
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
    /// XDG_DATA_HOME of the app, where its store lives.
    QString dataHome;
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
    ASSERT_TRUE(second->waitForFinished(scaledMs(15000)));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(app->state(), QProcess::Running);

    ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(scaledMs(20000)));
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
    ASSERT_TRUE(app->waitForFinished(scaledMs(20000)));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    expectAllEntriesClosed();
}

std::string readFile(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

/// Polls the app's output until `text` is in it `times` times or the (scaled) time is up.
bool waitForOutput(const QString& file, const std::string& text, std::size_t times,
                   std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (occurrences(readFile(file), text) >= times) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// --- A lost display ------------------------------------------------------------------------

/// How one round ends the app: its display goes away alone, or together with the session's
/// quit in either order (as at the end of a session, where both come at once).
enum class LossWay { displayAlone, displayThenQuit, quitThenDisplay };
constexpr int kLossRounds = 20;

class AppDisplayLoss : public AppSmoke,
                       public ::testing::WithParamInterface<test::DisplaySession::Kind> {
  protected:
    bool onWayland() const { return GetParam() == test::DisplaySession::Kind::wayland; }

    std::unique_ptr<QProcess> launchOn(const test::DisplaySession& desktop, const QString& log) {
        if (onWayland()) {
            // On a compositor without a seat Qt 6.4 crashes creating a text field unless the
            // compose input method stands in; it stands in here too.
            return launch(
                {"--hidden"},
                {{"QT_QPA_PLATFORM", "wayland"},
                 {"QT_IM_MODULE", "compose"},
                 {"WAYLAND_DISPLAY", QString::fromStdString(desktop.waylandSocket().string())}},
                log);
        }
        return launch(
            {},
            {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", QString::fromStdString(desktop.x11Display())}},
            log);
    }

    void loseDisplay(test::DisplaySession& desktop) {
        if (onWayland()) {
            desktop.killCompositor();
        } else {
            desktop.killX11Server();
        }
    }
};

// Qt ends the process by itself when its display goes away; the entry must not stay open, and
// the end is the designed one every time, also when the session's quit comes at the same
// moment and its flush is under way.
TEST_P(AppDisplayLoss, ClosesTheRunningEntryAndEndsAsDesignedEveryTime) {
    std::optional<test::DisplaySession> desktop;
    try {
        desktop.emplace(GetParam());
    } catch (const std::exception& error) {
        ORBENU_SKIP_WITHOUT(onWayland() ? "Wayland compositor" : "X server", error.what());
    }
    enableTracking();
    for (int round = 0; round < kLossRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto way = static_cast<LossWay>(round % 3);
        const QString log = path(QStringLiteral("round-%1.log").arg(round));
        auto app = launchOn(*desktop, log);
        ASSERT_TRUE(waitForStore(hasRunningEntry, 30s)) << "no entry was opened\n" << readFile(log);
        const auto pid = static_cast<pid_t>(app->processId());
        if (way == LossWay::quitThenDisplay) {
            ::kill(pid, SIGTERM);
        }
        loseDisplay(*desktop);
        if (way == LossWay::displayThenQuit) {
            ::kill(pid, SIGTERM);
        }
        ASSERT_TRUE(app->waitForFinished(scaledMs(20000))) << readFile(log);
        const std::string output = readFile(log);
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit) << output;
        if (way == LossWay::displayAlone) {
            EXPECT_EQ(app->exitCode(), kExitDisplayLost) << output;
        } else {
            // Whichever the app took first: the quit, or the lost display.
            EXPECT_TRUE(app->exitCode() == 0 || app->exitCode() == kExitDisplayLost)
                << app->exitCode() << "\n"
                << output;
        }
        EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
        EXPECT_FALSE(hasRunningEntry(storedEntries())) << app->exitCode() << "\n" << output;
        expectAllEntriesClosed();
        if (onWayland()) {
            desktop->restartCompositor();
        } else {
            desktop->restartX11Server();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, AppDisplayLoss,
                         ::testing::Values(test::DisplaySession::Kind::x11,
                                           test::DisplaySession::Kind::wayland),
                         [](const auto& info) {
                             return info.param == test::DisplaySession::Kind::x11 ? "X11"
                                                                                  : "Wayland";
                         });

// --- A full disk ---------------------------------------------------------------------------

// The disk the store lives on fills up while the app tracks: the journal (here stderr) says
// which file could not be written and why, once rather than every two seconds; tracking goes
// on by itself once there is room again; and a quit that cannot close the entry says so and
// ends with its own status.
TEST_F(AppSmoke, AFullDiskIsReportedTrackingResumesWithSpaceAndAQuitThatCannotCloseSaysSo) {
    std::optional<test::SmallFilesystem> disk;
    try {
        disk.emplace(1024 * 1024);
    } catch (const std::exception& error) {
        ORBENU_SKIP_WITHOUT("small file system to fill", error.what());
    }
    dataHome = QString::fromStdString((disk->root() / "data").string());
    enableTracking();
    const QString log = path("app.log");
    auto app = launch({"--hidden"}, {}, log);
    ASSERT_TRUE(waitForStore(hasRunningEntry, 30s)) << "no entry was opened\n" << readFile(log);

    const std::string failure = "WorkTrackingService Tick-Fehler: encodingFailed (cannot write " +
                                storeFile().string() + ": database or disk is full)";
    disk->fill();
    ASSERT_TRUE(waitForOutput(log, failure, 1, 30s)) << readFile(log);

    disk->drain();
    const Date drained = std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(waitForOutput(log, "WorkTrackingService: Tick wieder erfolgreich", 1, 30s))
        << readFile(log);
    EXPECT_TRUE(waitForStore(
        [&](const std::vector<TimeEntry>& entries) {
            const auto state =
                TrackingStateRepository(std::make_shared<UserDefaultsStorage>(storeFile())).load();
            return hasRunningEntry(entries) && state.lastTickDate && *state.lastTickDate >= drained;
        },
        30s))
        << "tracking did not go on once there was room again";

    disk->fill();
    ASSERT_TRUE(waitForOutput(log, failure, 2, 30s)) << readFile(log);
    ::kill(static_cast<pid_t>(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(scaledMs(20000)));
    const std::string output = readFile(log);
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(app->exitCode(), kExitEntryLeftOpen) << output;
    EXPECT_NE(output.find("Orbenu beendet sich, aber der laufende Eintrag konnte nicht "
                          "geschlossen werden: encodingFailed (cannot write " +
                          storeFile().string()),
              std::string::npos)
        << output;
    EXPECT_EQ(occurrences(output, failure), 2u) << "a failure is logged once while it lasts";
    disk->drain();
    EXPECT_TRUE(hasRunningEntry(storedEntries())) << "the entry the quit could not close";
}
}  // namespace
}  // namespace quorvel
