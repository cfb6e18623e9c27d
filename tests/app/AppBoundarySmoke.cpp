// Starts the real app offscreen where it meets other processes: its command line, a later start
// that hands over, another local user who took the runtime folder first or reads the command
// lines of all processes, and a flood of connections to the hand-over socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "app/launch/HandOverMessage.h"
#include "core/ports/BundleInfo.h"
#include "core/storage/TrackingStateRepository.h"
#include "platform/BundleInfoFile.h"
#include "platform/FileLock.h"
#include "platform/UnixSocket.h"
#include "platform/UserDefaultsStorage.h"
#include "support/OtherUser.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Time bounds grow with the sanitizers, which make the app several times slower, and with the
/// machine's load beyond its cores.
Clock::duration bound(Clock::duration base) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    base *= 4;
#endif
    double load = 0;
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    if (::getloadavg(&load, 1) == 1 && load > static_cast<double>(cores)) {
        base = std::chrono::duration_cast<Clock::duration>(base * std::min(4.0, load / cores));
    }
    return base;
}

int milliseconds(Clock::duration duration) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

/// Whether the process still runs. QProcess learns of an end only on its event loop or while it
/// waits, which this asks it to do.
bool running(QProcess& process) {
    return process.state() == QProcess::Running && !process.waitForFinished(0);
}

bool waitUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

const QString kLink = QStringLiteral(
    "orbenu-auth://oauth/callback#access_token=ACCESS-7f3a9c&refresh_token=REFRESH-51d0e2");

struct Outcome {
    int exitCode = -1;
    bool crashed = true;
    std::string out;
    std::string err;
};

class AppBoundarySmoke : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // Another user must reach the shared temporary folder below, nothing else.
        ::chmod(QFile::encodeName(home.path()).constData(), 0711);
        for (const char* dir : {"data", "config", "runtime", "tmp"}) {
            ASSERT_TRUE(QDir(home.path()).mkpath(dir));
        }
        ::chmod(path("runtime").c_str(), 0700);
        ::chmod(path("tmp").c_str(), 01777);
    }

    fs::path path(const char* name) const { return fs::path(home.path().toStdString()) / name; }
    fs::path storeFile() const { return path("data") / "orbenu" / "defaults.sqlite3"; }

    /// The environment of a session; without `runtime` it has no XDG_RUNTIME_DIR, as over ssh.
    QProcessEnvironment environment(bool runtime = true) const {
        QProcessEnvironment environment;
        environment.insert("PATH", qEnvironmentVariable("PATH"));
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", QString::fromStdString(path("data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(path("config").string()));
        environment.insert("TMPDIR", QString::fromStdString(path("tmp").string()));
        if (runtime) {
            environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(path("runtime").string()));
        }
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("TZ", "Europe/Berlin");
        for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(inherited)) {
                environment.insert(inherited, qEnvironmentVariable(inherited));
            }
        }
        return environment;
    }

    std::unique_ptr<QProcess> launch(const QStringList& arguments,
                                     const QProcessEnvironment& environment) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(ORBENU_BINARY, arguments);
        EXPECT_TRUE(process->waitForStarted(milliseconds(bound(30s))));
        return process;
    }
    std::unique_ptr<QProcess> launch(const QStringList& arguments = {}) {
        return launch(arguments, environment());
    }

    Outcome finish(QProcess& process, Clock::duration limit = 60s) {
        Outcome run;
        EXPECT_TRUE(process.waitForFinished(milliseconds(bound(limit))));
        run.crashed = process.exitStatus() != QProcess::NormalExit;
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    void quit(QProcess& app) {
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        const Outcome ended = finish(app);
        EXPECT_FALSE(ended.crashed) << ended.err;
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
    }

    /// Whether the app has opened its entry: it runs as the tracker.
    bool tracking() const {
        if (!fs::exists(storeFile())) {
            return false;
        }
        auto storage = std::make_shared<UserDefaultsStorage>(storeFile());
        return TrackingStateRepository(storage).load().activeEntryId.has_value();
    }

    void enableTracking() {
        auto storage = std::make_shared<UserDefaultsStorage>(storeFile());
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        TrackingStateRepository(storage).save(state);
    }

    QTemporaryDir home;
};

bool journalRuns() {
    return fs::exists("/run/systemd/journal/socket");
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The command line of a process as another user sees it (as this one where that cannot be).
std::string commandLineSeenByOthers(qint64 pid) {
    const std::string file = "/proc/" + std::to_string(pid) + "/cmdline";
    if (!test::canActAsOtherUser()) {
        return readFile(file);
    }
    QProcess reader;
    reader.start("setpriv", {"--reuid=" + QString::number(test::kOtherUid),
                             "--regid=" + QString::number(test::kOtherGid), "--clear-groups", "cat",
                             QString::fromStdString(file)});
    EXPECT_TRUE(reader.waitForFinished(milliseconds(bound(10s))));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return reader.readAllStandardOutput().toStdString();
}

void expectNoToken(const std::string& commandLine) {
    EXPECT_EQ(commandLine.find("ACCESS-7f3a9c"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("REFRESH-51d0e2"), std::string::npos);
    EXPECT_EQ(commandLine.find("orbenu-auth"), std::string::npos);
    EXPECT_NE(commandLine.find("orbenu"), std::string::npos) << "the program's name went too";
}

/// Whether the process has this file open.
bool holdsOpen(qint64 pid, const fs::path& file) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(entry.path(), error) == file) {
            return true;
        }
    }
    return false;
}

struct CommandLineCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* out;
    const char* err;
};

void PrintTo(const CommandLineCase& commandLineCase, std::ostream* out) {
    *out << commandLineCase.name;
}

class CommandLineAnswers : public AppBoundarySmoke,
                           public ::testing::WithParamInterface<CommandLineCase> {};

// Help, version and a mistyped option are answered at once, without a display and without
// starting: nothing is written and no lock is taken.
TEST_P(CommandLineAnswers, WithoutStarting) {
    QProcessEnvironment bare = environment();
    bare.remove("QT_QPA_PLATFORM");
    auto app = launch(GetParam().arguments, bare);
    const Outcome run = finish(*app, 20s);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;

    const std::string version =
        readBundleInfo(locateBundleInfo(fs::path(ORBENU_BINARY).parent_path()))
            .string("CFBundleShortVersionString")
            .value_or("");
    std::string expectedOut = GetParam().out;
    if (expectedOut == "<version>") {
        expectedOut = "orbenu " + version + "\n";
        EXPECT_EQ(run.out, expectedOut);
    } else {
        EXPECT_NE(run.out.find(expectedOut), std::string::npos) << run.out;
    }
    EXPECT_NE(run.err.find(GetParam().err), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("No display found"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("data") / "orbenu"));
    EXPECT_TRUE(fs::is_empty(path("runtime")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineAnswers,
    ::testing::Values(
        CommandLineCase{"help", {"--help"}, 0, "Usage: orbenu [--hidden] [sign-in link]", ""},
        CommandLineCase{"help_beside_a_link", {"-h", kLink}, 0, "--version", ""},
        CommandLineCase{"version", {"--version"}, 0, "<version>", ""},
        CommandLineCase{
            "unknown_option", {"--hidden", "--frobnicate"}, 2, "", "Unknown option 'frobnicate'"},
        CommandLineCase{"unknown_option_gets_the_usage",
                        {"-x"},
                        2,
                        "",
                        "Usage: orbenu [--hidden] [sign-in link]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sign-in link too long for a hand-over is refused with one line that does not hold it.
TEST_F(AppBoundarySmoke, ATooLongSignInLinkIsRefusedWithOneLineAndAFailingStatus) {
    auto first = launch({"--hidden"});
    ASSERT_TRUE(
        waitUntil([&] { return fs::exists(path("runtime") / "orbenu.socket"); }, bound(30s)));

    const QString link =
        "orbenu-auth://oauth/callback#access_token=" + QString(70 * 1024, QLatin1Char('T')) +
        "&refresh_token=r";
    auto second = launch({link});
    const Outcome refused = finish(*second);
    EXPECT_FALSE(refused.crashed);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err.find("TTTT"), std::string::npos);
    EXPECT_EQ(refused.out.find("TTTT"), std::string::npos);
    EXPECT_LE(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    if (!journalRuns()) {
        EXPECT_NE(refused.err.find("Übergabe abgelehnt"), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(running(*first));
    quit(*first);
}

// A browser start that finds no running app stays up as the tracker; the link it came with
// is not on its command line for others to read.
TEST_F(AppBoundarySmoke, ABrowserStartThatStaysUpShowsNoTokenToOthers) {
    enableTracking();
    auto app = launch({"--hidden", kLink});
    ASSERT_TRUE(waitUntil([&] { return tracking(); }, bound(60s))) << "no entry was opened";
    ASSERT_TRUE(running(*app));
    const std::string commandLine = commandLineSeenByOthers(app->processId());
    expectNoToken(commandLine);
    EXPECT_NE(commandLine.find("--hidden"), std::string::npos);
    quit(*app);
}

// A first start that holds the lock but does not listen yet (it is slow to start) makes a
// second start wait for it, longer than a hand-over used to, instead of failing; meanwhile the
// waiting start shows no token either.
TEST_F(AppBoundarySmoke, ASecondStartWaitsForAFirstStillStartingAndHandsOver) {
    FileLock starting(path("runtime") / "orbenu.lock", FileLock::Links::refuse);
    ASSERT_EQ(starting.tryLock(), FileLock::Outcome::acquired);

    auto second = launch({kLink});
    ASSERT_TRUE(
        waitUntil([&] { return holdsOpen(second->processId(), path("runtime") / "orbenu.lock"); },
                  bound(30s)))
        << "the second start never reached the lock";
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(running(*second)) << "the second start gave up: "
                                  << second->readAllStandardError().toStdString();
    expectNoToken(commandLineSeenByOthers(second->processId()));

    const int listening = unixsocket::listenAt(path("runtime") / "orbenu.socket", 4);
    ASSERT_GE(listening, 0);
    pollfd waiting{.fd = listening, .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&waiting, 1, milliseconds(bound(30s))), 1);
    const int connection = ::accept(listening, nullptr, nullptr);
    QByteArray message;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(connection, buffer, sizeof(buffer))) > 0;) {
        message.append(buffer, n);
    }
    ::close(connection);
    ::close(listening);

    const Outcome handedOver = finish(*second);
    EXPECT_EQ(handedOver.exitCode, 0) << handedOver.err;
    const auto handOver = HandOver::decode(message);
    ASSERT_TRUE(handOver);
    EXPECT_EQ(handOver->arguments, QStringList{kLink});
}

// More connections than the app may have descriptors, opened and closed again, leave its
// hand-over working.
TEST_F(AppBoundarySmoke, AFloodOfConnectionsLeavesTheHandOverWorking) {
    constexpr rlim_t kAppDescriptors = 256;
    auto first = std::make_unique<QProcess>();
    first->setProcessEnvironment(environment());
    first->setChildProcessModifier([] {
        rlimit limit{.rlim_cur = kAppDescriptors, .rlim_max = kAppDescriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    first->start(ORBENU_BINARY, {"--hidden"});
    ASSERT_TRUE(first->waitForStarted(milliseconds(bound(30s))));
    const fs::path socket = path("runtime") / "orbenu.socket";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, bound(30s)));

    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    const rlimit original = own;
    own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4 * kAppDescriptors);
    ::setrlimit(RLIMIT_NOFILE, &own);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    // Connections are held open as fast as the app takes them, for a while or until there are
    // twice as many as it may have descriptors; then all close at once.
    std::vector<int> flood;
    const auto floodEnds = Clock::now() + bound(3s);
    while (flood.size() < 2 * kAppDescriptors && Clock::now() < floodEnds) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            flood.push_back(fd);
            continue;
        }
        ::close(fd);
        std::this_thread::sleep_for(5ms);
    }
    const std::size_t connected = flood.size();
    for (const int fd : flood) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_GT(connected, 0u);

    auto later = launch({"--hidden"});
    const Outcome handedOver = finish(*later);
    EXPECT_EQ(handedOver.exitCode, 0) << handedOver.err;
    ASSERT_TRUE(running(*first));
    quit(*first);
}

// Another local user took the shared runtime folder first, with a lock file and a socket
// anyone may connect to (a session without XDG_RUNTIME_DIR, as over ssh or su, uses that
// folder). The app runs as the tracker all the same, its starts reach it and not the other
// user, and that user receives nothing, tokens least of all.
TEST_F(AppBoundarySmoke, AnotherUsersRuntimeFolderReceivesNothing) {
    ORBENU_REQUIRE(test::canActAsOtherUser(), "acting as a second user needs root");
    const fs::path taken = path("tmp") / ("orbenu-" + std::to_string(::geteuid()));
    const fs::path record = path("tmp") / "received";
    std::ofstream(record).flush();
    ::chmod(record.c_str(), 0666);
    QProcess squatter;
    squatter.start("setpriv", {"--reuid=" + QString::number(test::kOtherUid),
                               "--regid=" + QString::number(test::kOtherGid), "--clear-groups",
                               ORBENU_HANDOVER_SQUATTER, QString::fromStdString(taken.string()),
                               QString::fromStdString(record.string())});
    ASSERT_TRUE(squatter.waitForReadyRead(milliseconds(bound(10s))))
        << squatter.readAllStandardError().toStdString();
    ASSERT_EQ(squatter.readLine().trimmed(), QByteArray("ready"));

    enableTracking();
    const QProcessEnvironment withoutRuntime = environment(false);
    auto first = launch({"--hidden"}, withoutRuntime);
    ASSERT_TRUE(waitUntil([&] { return tracking() || !running(*first); }, bound(60s)));
    ASSERT_TRUE(running(*first)) << "the first start did not stay up: "
                                 << first->readAllStandardError().toStdString();
    ASSERT_TRUE(tracking());

    for (const QStringList& arguments : {QStringList{kLink}, QStringList{}}) {
        auto later = launch(arguments, withoutRuntime);
        const Outcome handedOver = finish(*later);
        EXPECT_EQ(handedOver.exitCode, 0) << handedOver.err;
        if (!journalRuns()) {
            EXPECT_NE(
                handedOver.err.find("gehört Benutzerkennung " + std::to_string(test::kOtherUid)),
                std::string::npos)
                << handedOver.err;
        }
    }
    EXPECT_TRUE(running(*first));
    quit(*first);
    squatter.kill();
    squatter.waitForFinished(milliseconds(bound(10s)));

    EXPECT_EQ(readFile(record), "") << "the other user received a hand-over";
    // The folders made for single runs went with them; the other user's is as it was.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(path("tmp"))) {
        if (entry.path().filename().string().starts_with("orbenu-")) {
            left.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{taken.filename().string()});
}

}  // namespace
}  // namespace quorvel
