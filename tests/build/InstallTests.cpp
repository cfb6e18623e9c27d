// Installs the build into a temporary prefix, the way a package does, and starts the installed
// app from there on a temporary home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::TemporaryDirectory;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A variable that is set but empty comes back empty; the fallback serves only an unset one.
std::string inherited(const char* name, const char* fallback = nullptr) {
    const char* value = std::getenv(name);
    return value ? value : (fallback ? fallback : "");
}

/// Whether the process has a handler of its own for `signal` (from /proc, so no cooperation of
/// the process is needed).
bool catchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            // The mask is hexadecimal and follows the seven characters of "SigCgt:"; stoull skips
            // the blank between them.
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            // Bit n-1 stands for signal n. SIGTERM is 15, so a mask of 0x4000 shifted right by 14
            // gives 1.
            return (mask >> (signal - 1)) & 1U;
        }
    }
    // Also the answer when the status file cannot be read, for instance because the process is
    // gone, so callers must check separately whether it still runs.
    return false;
}

// Installs once for the whole suite. The tests share that one prefix, so they must leave its
// content as they found it, or the file listing would depend on their order.
class Install : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the folder is removed in TearDownTestSuite instead of during
        // static destruction.
        prefix_ = new TemporaryDirectory();
        const auto result = test::runToEnd({ORBENU_CMAKE_COMMAND, "--install", ORBENU_BINARY_DIR,
                                            "--prefix", prefix_->path().string()},
                                           {"PATH=/usr/bin:/bin"}, 120s);
        installOutput_ = result.output;
        // The outcome is only recorded here; SetUp then fails each test with the installer's
        // output as the reason.
        installed_ = result.exitCode == 0;
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installed_) << installOutput_; }

    static fs::path prefix() { return prefix_->path(); }
    static fs::path binary() { return prefix() / ORBENU_INSTALL_BINDIR / "orbenu"; }
    static fs::path bundleInfo() { return prefix() / ORBENU_INSTALL_APPDATADIR / "Info.json"; }
    static fs::path desktopEntry() {
        return prefix() / ORBENU_INSTALL_DATADIR / "applications" / "orbenu.desktop";
    }

    /// Every regular file under the prefix, relative to it.
    static std::set<std::string> installedFiles() {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
            // Whatever is not a directory counts, so a symbolic link to a file is listed too.
            if (!entry.is_directory()) {
                files.insert(fs::relative(entry.path(), prefix()).string());
            }
        }
        return files;
    }

  private:
    static inline TemporaryDirectory* prefix_ = nullptr;
    static inline std::string installOutput_;
    static inline bool installed_ = false;
};

TEST_F(Install, LaysOutTheBinaryDataEntryAndIcon) {
    const std::string bin = ORBENU_INSTALL_BINDIR;
    const std::string data = ORBENU_INSTALL_DATADIR;
    const std::set<std::string> expected = {
        bin + "/orbenu",
        std::string(ORBENU_INSTALL_APPDATADIR) + "/Info.json",
        data + "/applications/orbenu.desktop",
        data + "/icons/hicolor/scalable/apps/orbenu.svg",
    };
    // Whole sets are compared, so an extra file fails the test just as a missing one does. A newly
    // installed file has to be added to the list above.
    EXPECT_EQ(installedFiles(), expected);
    EXPECT_EQ(::access(binary().c_str(), X_OK), 0);
    // The installed configuration is the one this build wrote.
    EXPECT_EQ(readFile(bundleInfo()), readFile(ORBENU_BUILD_BUNDLE_INFO));
}

TEST_F(Install, DesktopEntryPassesTheValidator) {
    // An empty path stands for a validator that was not found; the test then fails instead of
    // being skipped.
    ASSERT_STRNE(ORBENU_DESKTOP_FILE_VALIDATE, "")
        << "desktop-file-validate was not found: install desktop-file-utils";
    const auto result =
        test::runToEnd({ORBENU_DESKTOP_FILE_VALIDATE, desktopEntry().string()}, {}, 30s);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Warnings and hints count too: session menus may act on what the validator warns about.
    EXPECT_EQ(result.output, "");
}

TEST_F(Install, InstalledAppRunsFromThePrefixAndQuitsOnSigterm) {
    // The watch is in place before the app starts, so an early open is not missed. Non-blocking
    // mode keeps the read at the end from hanging when no event came. The test must not open
    // Info.json itself while the watch exists, as that would count as well.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, bundleInfo().c_str(), IN_OPEN), 0);

    // Declared before the app, so it is destroyed after it: a child still running is killed before
    // its folders are removed.
    TemporaryDirectory home;
    for (const char* dir : {"data", "config", "cache", "state", "runtime"}) {
        fs::create_directory(home.path() / dir);
    }
    // The XDG specification wants the runtime folder open to its owner alone, with mode 0700.
    fs::permissions(home.path() / "runtime", fs::perms::owner_all);
    // This list is the child's entire environment. Pointing HOME and the XDG folders into the
    // temporary home keeps the run away from the records and settings of whoever runs the tests.
    std::vector<std::string> environment = {
        "PATH=" + inherited("PATH", "/usr/bin:/bin"),
        "HOME=" + home.path().string(),
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
        "XDG_STATE_HOME=" + (home.path() / "state").string(),
        "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string(),
        "QT_QPA_PLATFORM=offscreen",
        "LANG=C.UTF-8",
        "TZ=UTC",
    };
    // Passed on only when set, so that an unset variable stays unset instead of turning up empty
    // in the child.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (std::getenv(name) != nullptr) {
            environment.push_back(std::string(name) + "=" + inherited(name));
        }
    }
#ifdef ORBENU_APP_TSAN_OPTIONS
    environment.push_back("TSAN_OPTIONS=" ORBENU_APP_TSAN_OPTIONS);
#endif

    ChildProcess app({binary().string(), "--hidden"}, environment);
    // A failed start leaves pid -1, and kill with -1 would signal every process this user may
    // signal, so the test has to stop here.
    ASSERT_GT(app.pid(), 0);
    // Ready for a quit request once it handles SIGTERM itself.
    const auto end = std::chrono::steady_clock::now() + test::scaled(60s);
    while (!catchesSignal(app.pid(), SIGTERM) && std::chrono::steady_clock::now() < end) {
        // An app that dies during start-up fails at once with its output, instead of using up the
        // whole waiting time.
        ASSERT_FALSE(app.waitForExit(0ms)) << "ended before it was ready:\n" << app.output();
        std::this_thread::sleep_for(50ms);
    }
    // The loop also ends on the deadline, so the condition is checked once more to tell readiness
    // from a timeout.
    ASSERT_TRUE(catchesSignal(app.pid(), SIGTERM)) << "never got ready:\n" << app.output();
    // Let it settle into its event loop, as a session manager's quit would find it.
    std::this_thread::sleep_for(500ms);

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    const auto status = app.waitForExit(30s);
    ASSERT_TRUE(status) << "did not quit on SIGTERM:\n" << app.output();
    // SIGTERM without a handler would end the process by signal. A normal exit with code 0
    // therefore shows that the app handled the request and shut down itself.
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << ":\n"
                                    << app.output();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << app.output();

    // It read the configuration from the installed data folder.
    alignas(inotify_event) char events[4096];
    // Read after the app has ended, so its opens are already queued. Without an event the read
    // returns -1, which fails the check below.
    const ssize_t length = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_GT(length, 0) << "Info.json in the data folder was never opened";
    // Its records went to the temporary home.
    EXPECT_TRUE(fs::exists(home.path() / "data" / "orbenu" / "defaults.sqlite3"));
}

}  // namespace
}  // namespace quorvel
