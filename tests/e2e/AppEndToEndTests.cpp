// The whole app as a user runs it: the real binary configured with the local test backend, on
// a real X server with a window manager, signed in through the browser hand-back, tracking and
// syncing, then quit by the session manager with the backend well or stalled.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/IsoDate.h"
#include "core/model/Project.h"
#include "core/ports/SystemClock.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "support/DisplaySession.h"
#include "support/PrivateKeyring.h"
#include "support/TestBackend.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::scaled;
using test::scaledMs;

constexpr const char* kPortal = "https://portal.orbenu.test";
/// The quit gives its flush 3 s; the process's own end comes on top, longer in a slow build.
Clock::duration quitBound() {
    return 3s + scaled(500ms);
}
constexpr const char* kWelcomeTitle = "Willkommen bei Orbenu";

/// Polls `done` every 100 ms until it holds or `limit`, scaled to the build and the load, has
/// passed.
bool waitUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto end =
        Clock::now() + scaled(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    while (Clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

/// One row of the backend's time_entries, as far as the test needs it.
struct RemoteEntry {
    Uuid id;
    std::optional<Date> endTime;
};

/// The row of that id among `rows`; none when it is not there.
template <typename Row>
std::optional<Row> rowWithId(const std::vector<Row>& rows, const Uuid& id) {
    const auto found = std::ranges::find(rows, id, &Row::id);
    return found == rows.end() ? std::nullopt : std::optional<Row>(*found);
}

class AppEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            desktop_.emplace(test::DisplaySession::Kind::x11);
        } catch (const std::exception& error) {
            ORBENU_SKIP_WITHOUT("desktop", error.what());
        }
        // The app keeps its session in the Secret Service; a private keyring stands in for the
        // desktop's where one can run. Without it the app keeps nothing, which this flow
        // survives; CI has one.
        std::string noKeyring = "gnome-keyring-daemon is not installed";
        if (test::PrivateKeyring::available()) {
            try {
                keyring_.emplace();
            } catch (const std::exception& error) {
                noKeyring = error.what();
            }
        }
        if (!keyring_) {
            EXPECT_FALSE(test::realPartsRequired())
                << "no keyring, which CI=true does not allow: " << noKeyring;
            std::cerr << "running without a keyring: " << noKeyring << std::endl;
        }
        ASSERT_FALSE(QStandardPaths::findExecutable("xdotool").isEmpty())
            << "xdotool is not installed: the test clicks with it";
        ASSERT_TRUE(appDir_.isValid());
        installConfiguredCopy();
        installFakeBrowser();
        enableTracking();
    }

    void TearDown() override {
        if (app_ && app_->state() != QProcess::NotRunning) {
            app_->kill();
            app_->waitForFinished(scaledMs(5000));
        }
        backend_.clearFaults(user_.id);
        // What the app wrote goes into the test's log only once it is known to hold no secret.
        std::ifstream in(appDir_.filePath("app.log").toStdString());
        const std::string output((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        const bool holdsToken = output.find(user_.accessToken) != std::string::npos ||
                                output.find(user_.refreshToken) != std::string::npos;
        EXPECT_FALSE(holdsToken) << "the app wrote a sign-in token to its output";
        if (!holdsToken) {
            std::cout << output;
        }
    }

    /// A copy of the binary beside a build configuration naming the test backend: the app reads
    /// the configuration next to its executable.
    void installConfiguredCopy() {
        const QString binary = appDir_.filePath("orbenu");
        ASSERT_TRUE(QFile::copy(ORBENU_BINARY, binary));
        ASSERT_TRUE(
            QFile::setPermissions(binary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const nlohmann::json info = {{"SUPABASE_URL", backend_.url()},
                                     {"SUPABASE_PUBLISHABLE_KEY", backend_.publishableKey()},
                                     {"WEB_PORTAL_URL", kPortal},
                                     {"CFBundleShortVersionString", "0.0.0"}};
        std::ofstream(appDir_.filePath("Info.json").toStdString()) << info.dump(2);
    }

    /// The desktop opens web addresses with `xdg-open`; this one only notes what it was given.
    void installFakeBrowser() {
        ASSERT_TRUE(QDir(appDir_.path()).mkpath("bin"));
        const QString script = appDir_.filePath("bin/xdg-open");
        std::ofstream(script.toStdString())
            << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << openedFile().toStdString() << "'\n";
        ASSERT_TRUE(
            QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QString openedFile() const { return appDir_.filePath("opened-urls"); }
    std::vector<std::string> openedUrls() const {
        std::vector<std::string> lines;
        std::ifstream in(openedFile().toStdString());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::filesystem::path storeFile() const {
        return desktop_->root() / "data" / "orbenu" / "defaults.sqlite3";
    }
    std::shared_ptr<UserDefaultsStorage> openStore() const {
        return std::make_shared<UserDefaultsStorage>(storeFile());
    }
    std::vector<TimeEntry> localEntries() const {
        return TimeEntryRepository(openStore()).allEntries();
    }

    void enableTracking() {
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        TrackingStateRepository(openStore()).save(state);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment;
        for (const auto& [name, value] : desktop_->environment()) {
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        environment.insert("PATH", appDir_.filePath("bin") + ":" + qEnvironmentVariable("PATH"));
        environment.insert("LANG", "de_DE.UTF-8");
        environment.insert("TZ", "Europe/Berlin");
        if (keyring_) {
            environment.insert("DBUS_SESSION_BUS_ADDRESS",
                               QString::fromStdString(keyring_->address()));
        }
        for (const char* inherited :
             {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(inherited)) {
                environment.insert(inherited, qEnvironmentVariable(inherited));
            }
        }
        return environment;
    }

    std::unique_ptr<QProcess> launch(const QStringList& arguments) const {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        // Both starts write into one file, which the test reads afterwards.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(appDir_.filePath("app.log"), QIODevice::Append);
        process->start(appDir_.filePath("orbenu"), arguments);
        EXPECT_TRUE(process->waitForStarted(scaledMs(30000)));
        return process;
    }

    /// Runs xdotool on the test's display; its standard output, or none when it failed.
    std::optional<QString> xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment environment;
        environment.insert("DISPLAY", QString::fromStdString(desktop_->x11Display()));
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", arguments);
        if (!tool.waitForFinished(scaledMs(10000)) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0) {
            tool.kill();
            tool.waitForFinished(scaledMs(1000));
            return std::nullopt;
        }
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    /// The id of a shown window with exactly this title; none while there is no such window.
    std::optional<std::uint32_t> shownWindow(const QString& title) const {
        const auto found =
            xdotool({"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(title)});
        if (!found || found->isEmpty()) {
            return std::nullopt;
        }
        return found->split('\n').first().toUInt();
    }
    std::optional<std::uint32_t> welcomeWindow() const { return shownWindow(kWelcomeTitle); }

    /// The middle of the sign-in button, in window coordinates: the button is the only thing in
    /// the light window drawn in pure black.
    std::optional<std::pair<int, int>> signInButtonCentre(std::uint32_t window) const {
        const auto image = desktop_->x11WindowImage(window);
        if (!image) {
            return std::nullopt;
        }
        int left = image->width, right = -1, top = image->height, bottom = -1;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                if ((image->pixels[static_cast<std::size_t>(y * image->width + x)] & 0xFFFFFF) ==
                    0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        // A capsule, not a stray pixel.
        if (right - left < 60 || bottom - top < 20) {
            return std::nullopt;
        }
        return std::pair{(left + right) / 2, (top + bottom) / 2};
    }

    /// The user's rows on the backend, read through a session of their own.
    std::vector<RemoteEntry> remoteEntries() const {
        httplib::Client client(backend_.host(), backend_.port());
        client.set_read_timeout(scaled(10s));
        const auto reply = client.Get("/rest/v1/time_entries?select=id,end_time",
                                      {{"apikey", backend_.publishableKey()},
                                       {"Authorization", "Bearer " + reader_.accessToken}});
        if (!reply || reply->status != 200) {
            ADD_FAILURE() << "the backend's rows could not be read";
            return {};
        }
        std::vector<RemoteEntry> rows;
        for (const auto& row : nlohmann::json::parse(reply->body)) {
            RemoteEntry entry{.id = *Uuid::parse(row.at("id").get<std::string>()),
                              .endTime = std::nullopt};
            if (row.at("end_time").is_string()) {
                entry.endTime = parseIsoDate(row.at("end_time").get<std::string>());
            }
            rows.push_back(entry);
        }
        return rows;
    }
    std::optional<RemoteEntry> remoteEntry(const Uuid& id) const {
        return rowWithId(remoteEntries(), id);
    }

    struct SignInButton {
        std::uint32_t window = 0;
        std::pair<int, int> centre;
    };
    /// The welcome window's sign-in button once the gate shows it. The button is taken where
    /// two looks a moment apart agree, once the window manager has placed and sized the window.
    std::optional<SignInButton> waitForSignInButton() const {
        std::optional<std::uint32_t> window;
        std::optional<std::pair<int, int>> button;
        EXPECT_TRUE(waitUntil(
            [&] {
                window = welcomeWindow();
                const auto first = window ? signInButtonCentre(*window) : std::nullopt;
                std::this_thread::sleep_for(300ms);
                button = window ? signInButtonCentre(*window) : std::nullopt;
                return first && first == button;
            },
            45s))
            << (window ? "the welcome window shows no sign-in button"
                       : "the welcome window did not appear");
        if (!window || !button) {
            return std::nullopt;
        }
        return SignInButton{*window, *button};
    }

    /// Clicks "Anmelden", which opens the portal's sign-in page, and hands `session` back as
    /// the browser does: through a second start, which ends at once. Returns once the gate
    /// has opened.
    void signInThroughTheBrowser(const SignInButton& button,
                                 const test::TestBackend::User& session) {
        // A click the busy app did not take is repeated, as a user would.
        const auto pagesBefore = openedUrls().size();
        int clicks = 0;
        while (openedUrls().size() == pagesBefore && clicks < 3) {
            ++clicks;
            EXPECT_TRUE(xdotool({"mousemove", "--window", QString::number(button.window),
                                 QString::number(button.centre.first),
                                 QString::number(button.centre.second), "click", "1"}));
            waitUntil([&] { return openedUrls().size() > pagesBefore; }, 5s);
        }
        if (clicks > 1) {
            std::cout << "the sign-in page opened after " << clicks << " clicks" << std::endl;
        }
        const std::string loginPage =
            std::string(kPortal) + "/login?redirectTo=%2Fauth%2Fdesktop-complete";
        const auto opened = openedUrls();
        EXPECT_GT(opened.size(), pagesBefore) << "the sign-in page was not handed to the browser";
        for (const auto& url : opened) {
            EXPECT_EQ(url, loginPage);
        }

        // The browser starts a second app with the callback; it hands over and ends at once. On
        // a busy machine and under the sanitizers "at once" takes seconds: the wait is bounded
        // beyond the minute after which the start itself gives up and says so.
        const QString callback =
            QStringLiteral("orbenu-auth://oauth/callback#access_token=%1&refresh_token=%2")
                .arg(QString::fromLatin1(
                         QUrl::toPercentEncoding(QString::fromStdString(session.accessToken))),
                     QString::fromLatin1(
                         QUrl::toPercentEncoding(QString::fromStdString(session.refreshToken))));
        const auto handOverStart = Clock::now();
        auto second = launch({callback});
        EXPECT_TRUE(second->waitForFinished(scaledMs(90000))) << "the second start did not end";
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        std::cout << "hand-over process ran "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                           handOverStart)
                         .count()
                  << " ms" << std::endl;

        // Signed in, the gate opens: the welcome window goes away.
        EXPECT_TRUE(waitUntil([&] { return !welcomeWindow().has_value(); }, 20s))
            << "the welcome window stayed after the sign-in";
    }

    /// Starts the app signed out, signs in through the browser hand-back and waits until the
    /// running entry it tracks is on the backend. Returns that entry's id; none after a failure.
    std::optional<Uuid> startSignInAndSync() {
        app_ = launch({});
        const auto button = waitForSignInButton();
        if (!button) {
            return std::nullopt;
        }
        // Nothing reached the backend as this user before the sign-in.
        EXPECT_TRUE(backend_.requests(user_.id).empty());
        signInThroughTheBrowser(*button, user_);

        // This desktop has no tray: the panel window takes the welcome window's place.
        EXPECT_TRUE(waitUntil([&] { return shownWindow("Orbenu").has_value(); }, 20s))
            << "no window of the app is left on screen after the sign-in";
        EXPECT_TRUE(
            waitUntil([&] { return !backend_.requests(user_.id, "/auth/v1/user").empty(); }, 10s))
            << "the app never asked the backend who is signed in";

        // Tracking has kept an entry open since the start; the sync takes it to the backend.
        std::optional<Uuid> running;
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const auto& entry : localEntries()) {
                    if (entry.isRunning()) {
                        running = entry.id;
                    }
                }
                return running.has_value();
            },
            30s))
            << "no entry was opened";
        if (!running) {
            return std::nullopt;
        }
        std::optional<RemoteEntry> synced;
        EXPECT_TRUE(waitUntil(
            [&] {
                synced = remoteEntry(*running);
                return synced.has_value();
            },
            30s))
            << "the running entry never reached the backend";
        if (synced) {
            EXPECT_EQ(synced->endTime, std::nullopt) << "the entry is still running";
        }
        EXPECT_EQ(app_->state(), QProcess::Running);
        return running;
    }

    /// Sends the session manager's quit and returns how long the app took to end.
    Clock::duration quitAndMeasure() {
        const auto start = Clock::now();
        ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
        EXPECT_TRUE(app_->waitForFinished(scaledMs(20000))) << "the app did not end after SIGTERM";
        const auto took = Clock::now() - start;
        EXPECT_EQ(app_->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app_->exitCode(), 0);
        std::cout << "quit took "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
                  << std::endl;
        return took;
    }

    std::optional<TimeEntry> localEntry(const Uuid& id) const {
        return rowWithId(localEntries(), id);
    }

    /// Waits until the app's running entry is on the backend, and returns its id; none when it
    /// did not get there in time.
    std::optional<Uuid> waitForRunningEntryOnTheBackend() const {
        std::optional<Uuid> running;
        waitUntil(
            [&] {
                for (const auto& entry : localEntries()) {
                    if (entry.isRunning() && remoteEntry(entry.id)) {
                        running = entry.id;
                    }
                }
                return running.has_value();
            },
            30s);
        return running;
    }

    test::TestBackend backend_ = test::TestBackend::fromEnvironment();
    test::TestBackend::User user_ = backend_.createUser();
    /// The same user on another device, for reading the rows back.
    test::TestBackend::User reader_ = backend_.createSession(user_.id, {});
    std::optional<test::DisplaySession> desktop_;
    std::optional<test::PrivateKeyring> keyring_;
    QTemporaryDir appDir_;
    std::unique_ptr<QProcess> app_;
};

TEST_F(AppEndToEnd, SignsInTracksSyncsAndFlushesTheClosedEntryOnQuit) {
    const auto synced = startSignInAndSync();
    ASSERT_TRUE(synced && !HasFailure()) << "the app did not get as far as the quit";
    const Uuid id = *synced;

    EXPECT_LT(quitAndMeasure(), quitBound());

    const auto local = localEntry(id);
    ASSERT_TRUE(local);
    ASSERT_TRUE(local->endTime) << "the quit left the entry open";
    const auto remote = remoteEntry(id);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(remote->endTime) << "the closed entry was not flushed to the backend";
    EXPECT_EQ(nearestUnixMilliseconds(*remote->endTime), nearestUnixMilliseconds(*local->endTime));
}

// The session lives in the Secret Service: the next start is signed in without the browser.
TEST_F(AppEndToEnd, TheNextStartRestoresTheSessionAndSyncsWithoutTheWelcomeWindow) {
    if (!keyring_) {
        ORBENU_SKIP_WITHOUT("keyring", "the session is kept in it");
    }
    const auto first = startSignInAndSync();
    ASSERT_TRUE(first && !HasFailure()) << "the first run did not get as far as the quit";
    quitAndMeasure();
    const auto pagesOpened = openedUrls().size();

    app_ = launch({});
    const std::optional<Uuid> second = waitForRunningEntryOnTheBackend();
    ASSERT_TRUE(second) << "the second run's entry never reached the backend";
    EXPECT_NE(*second, *first);
    EXPECT_FALSE(welcomeWindow().has_value()) << "the restored session still asked for a sign-in";
    EXPECT_EQ(openedUrls().size(), pagesOpened) << "the second run opened the sign-in page";
    const auto earlier = localEntry(*first);
    ASSERT_TRUE(earlier);
    EXPECT_TRUE(earlier->endTime);
}

// The backend fails while time is tracked, then the session is revoked on the server: the gate
// locks, nothing tracked is lost, and after the next sign-in every entry reaches the backend,
// each once.
TEST_F(AppEndToEnd, TimeTrackedWhileTheBackendFailsReachesItOnceAfterARevokeAndANewSignIn) {
    // Tokens that live 40 s: the app refreshes every half minute and so learns of the revoke.
    user_ = backend_.createUser({.expiresIn = 40, .refreshedExpiresIn = 40});
    reader_ = backend_.createSession(user_.id, {});
    // Time tracked on this machine earlier today, before any sign-in.
    const Date now = SystemClock().now();
    const Date earlier = addSeconds(now, -40 * 60);
    const TimeEntry offline{.id = Uuid::random(),
                            .projectId = Project::workTimeProjectId,
                            .day = defaultTimeZone().startOfDay(earlier),
                            .startTime = earlier,
                            .endTime = addSeconds(earlier, 10 * 60),
                            .source = TimeEntrySource::automatic,
                            .note = std::nullopt,
                            .updatedAt = addSeconds(earlier, 10 * 60),
                            .deletedAt = std::nullopt,
                            .workspaceId = Workspace::systemWorkspaceId};
    TimeEntryRepository(openStore()).save(offline);
    // The backend's tables answer 503 for this user; its sign-in still works.
    for (const char* path : {"/rest/v1/workspaces", "/rest/v1/projects", "/rest/v1/time_entries"}) {
        backend_.addFault(
            {{"path", path}, {"user_id", user_.id}, {"status", 503}, {"times", 1000}});
    }

    app_ = launch({});
    const auto button = waitForSignInButton();
    ASSERT_TRUE(button);
    signInThroughTheBrowser(*button, user_);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto tried = backend_.requests(user_.id, "/rest/v1/");
            const auto entries = localEntries();
            return !tried.empty() && std::ranges::any_of(entries, &TimeEntry::isRunning);
        },
        30s))
        << "the app neither tried to sync nor tracked";

    backend_.revokeSessions(user_.id);
    EXPECT_TRUE(waitUntil([&] { return welcomeWindow().has_value(); }, 75s))
        << "the revoked session did not lock the gate";
    const auto kept = localEntries();
    EXPECT_TRUE(rowWithId(kept, offline.id)) << "the entry tracked before the sign-in is gone";
    EXPECT_GE(kept.size(), 2u) << "the entry tracked since the start is gone";

    // The backend is well again, and the user signs in anew.
    backend_.clearFaults(user_.id);
    const auto again = waitForSignInButton();
    ASSERT_TRUE(again);
    signInThroughTheBrowser(*again, backend_.createSession(user_.id, {}));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto remote = remoteEntries();
            return std::ranges::all_of(kept, [&](const TimeEntry& entry) {
                return rowWithId(remote, entry.id).has_value();
            });
        },
        30s))
        << "not every kept entry reached the backend";

    quitAndMeasure();
    const auto local = localEntries();
    const auto remote = remoteEntries();
    EXPECT_EQ(remote.size(), local.size()) << "every entry once, none twice, none missing";
    for (const auto& entry : local) {
        EXPECT_TRUE(rowWithId(remote, entry.id)) << "entry " << entry.id.uuidString();
    }
    EXPECT_TRUE(rowWithId(remote, offline.id));
}

struct StallCase {
    const char* name;
    /// Whether the quit waits until a sync run is stuck on the stalled backend.
    bool syncInFlight;
};

void PrintTo(const StallCase& stall, std::ostream* out) {
    *out << stall.name;
}

class AppEndToEndStalled : public AppEndToEnd, public ::testing::WithParamInterface<StallCase> {};

TEST_P(AppEndToEndStalled, AQuitEndsInTimeAndLosesNothing) {
    const auto synced = startSignInAndSync();
    ASSERT_TRUE(synced && !HasFailure()) << "the app did not get as far as the quit";
    const Uuid id = *synced;

    // Every request of this user from now on waits far longer than the quit may. The record
    // notes a request as it arrives, before the wait.
    const auto stalledSince = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    backend_.addFault({{"user_id", user_.id}, {"delay_ms", 10000}, {"times", 1000}});
    if (GetParam().syncInFlight) {
        // The app syncs by itself at least once a minute.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& request : backend_.requests(user_.id)) {
                    if (request.at("at_ms").get<long long>() >= stalledSince) {
                        return true;
                    }
                }
                return false;
            },
            90s))
            << "the app sent nothing to the backend for a minute and a half";
    }

    EXPECT_LT(quitAndMeasure(), quitBound());

    const auto entries = localEntries();
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.endTime) << "an entry was left open";
    }
    const auto local = localEntry(id);
    ASSERT_TRUE(local) << "the synced entry is gone from the store";
    EXPECT_TRUE(local->endTime);
    EXPECT_EQ(TrackingStateRepository(openStore()).load().activeEntryId, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, AppEndToEndStalled,
                         ::testing::Values(StallCase{"AsTheAppQuits", false},
                                           StallCase{"WhileASyncRuns", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The X server goes away under the signed-in app, alone or at the moment the session's quit
// comes, in either order, so that the lost display may meet the quit's flush under way: every
// time the running entry is closed and the app ends the designed way, never by an abort.
TEST_F(AppEndToEnd, ALostDisplayClosesTheEntryEveryTimeWhileSignedIn) {
    if (!keyring_) {
        ORBENU_SKIP_WITHOUT("keyring", "the later starts restore the session from it");
    }
    const auto first = startSignInAndSync();
    ASSERT_TRUE(first && !HasFailure()) << "the app did not get as far as the quit";
    quitAndMeasure();

    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        desktop_->restartX11Server();
        app_ = launch({});
        // Signed in from the keyring, the app takes the round's entry to the backend.
        const std::optional<Uuid> running = waitForRunningEntryOnTheBackend();
        ASSERT_TRUE(running) << "the round's entry never reached the backend";
        const auto pid = static_cast<pid_t>(app_->processId());
        const int way = round % 3;
        if (way == 2) {
            ::kill(pid, SIGTERM);
        }
        desktop_->killX11Server();
        if (way == 1) {
            ::kill(pid, SIGTERM);
        }
        ASSERT_TRUE(app_->waitForFinished(scaledMs(20000)));
        EXPECT_EQ(app_->exitStatus(), QProcess::NormalExit);
        // 1 for the lost display, 0 where the quit came first.
        EXPECT_TRUE(app_->exitCode() == 1 || (way != 0 && app_->exitCode() == 0))
            << "exit status " << app_->exitCode();
        const auto local = localEntry(*running);
        ASSERT_TRUE(local);
        EXPECT_TRUE(local->endTime) << "the lost display left the entry open";
    }
    std::ifstream in(appDir_.filePath("app.log").toStdString());
    const std::string output((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(output.find("terminate called"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
