/*
 * Drives the login gate through a browser sign-in, with fakes for the service, the browser, the
 * worker and the clock. A published status decides whether the gate is loading, locked or
 * unlocked; startBrowserSignIn() opens the login page, and handleCallbackURL() takes the tokens
 * that come back and hands them to the service on the worker. Work waits in the manual executor
 * until runPending(), and results for the main thread wait until deliver(), so a test sets the
 * order of the steps itself. Completing a sign-in does not unlock the gate; the signed-in status
 * does.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/messages/AppError.h"
#include "core/ports/BundleInfo.h"
#include "platform/BundleInfoFile.h"
#include "support/FakeAuthService.h"
#include "support/Fakes.h"
#include "support/ManualExecutor.h"
#include "support/QtEventLoop.h"
#include "viewmodels/LoginGateViewModel.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using GateState = LoginGateViewModel::GateState;

// The expected messages are the German source texts, as no language bundle is installed in these
// tests.
const QString kGateUnknownMessage = QStringLiteral("Unbekannter Fehler. Bitte erneut versuchen.");
const QString kHandoffMessage = QStringLiteral(
    "Die Anmeldung konnte nicht sicher abgeschlossen werden. Bitte erneut versuchen.");
const QString kServerMessage =
    QStringLiteral("Der Server ist momentan nicht erreichbar. Bitte später erneut versuchen.");
// The tokens travel in the fragment, after the "#". Later checks look for "acc-1" and "ref-1" in
// the service's record and for their absence from the log.
const QString kCallback =
    QStringLiteral("orbenu-auth://oauth/callback#access_token=acc-1&refresh_token=ref-1");

const AuthStatus kSignedIn =
    AuthStatus::signedIn(Uuid::fromLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), "a@b.de");

// Records each address it is given, even when it is set to report failure.
class FakeUrlOpener final : public UrlOpening {
  public:
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

class LoginGateViewModelTest : public ::testing::Test {
  protected:
    // Builds a new gate on the shared fakes and drops the one before. Whether the cloud is
    // configured is fixed here, and a status meant to be the gate's first has to be published
    // beforehand. The config and the clock are read through lambdas, so later changes to them
    // reach a gate that already exists.
    LoginGateViewModel& make(bool configured = true) {
        gate = std::make_unique<LoginGateViewModel>(LoginGateViewModel::Dependencies{
            .authService = auth,
            .isCloudConfigured = configured,
            .worker = worker,
            .urlOpener = opener,
            .logger = logger,
            .readConfig = [this](std::string_view key) -> std::optional<std::string> {
                auto it = config.find(std::string(key));
                return it == config.end() ? std::nullopt : std::optional(it->second);
            },
            .now = [this] { return now; },
        });
        // Lets whatever was queued for the main thread while the gate was built arrive, so callers
        // see a settled state.
        deliver();
        return *gate;
    }

    /// Publishes a status as the service does, from a worker thread.
    void publishFromWorker(const AuthStatus& status) {
        // After join() the publishing is over, but its effect on the gate may still be queued for
        // the main thread; deliver() brings it there.
        std::thread([&] { auth->publish(status); }).join();
        deliver();
    }

    /// A locked gate with a browser sign-in started.
    LoginGateViewModel& lockedWithSignInStarted() {
        // Published before make(), so that the new gate starts out locked. Whether the sign-in
        // then counts as started depends on opener->succeeds.
        auth->publish(AuthStatus::signedOut());
        make();
        gate->startBrowserSignIn();
        return *gate;
    }

    /// Runs the worker's work and then what it handed back to the main thread.
    void runWorker() {
        // The order matters: the result is queued for the main thread by the work itself, so
        // delivering first would find nothing.
        worker->runPending();
        deliver();
    }

    // No event loop runs during a test, so queued calls arrive when this is called and not before.
    static void deliver() { QCoreApplication::processEvents(); }

    std::shared_ptr<test::FakeAuthService> auth = std::make_shared<test::FakeAuthService>();
    std::shared_ptr<test::ManualExecutor> worker = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::map<std::string, std::string> config{{"WEB_PORTAL_URL", "https://portal.example"}};
    // Stands still until a test adds to it, which lets the sign-in window pass without waiting.
    Clock::time_point now = Clock::time_point(std::chrono::hours(1));
    // Declared last and so destroyed first, while the members that its lambdas reach through this
    // still exist.
    std::unique_ptr<LoginGateViewModel> gate;
};

struct GateCase {
    bool configured;
    AuthStatus status;
    GateState expected;
};

TEST_F(LoginGateViewModelTest, GateFollowsTheStatusOnlyInAConfiguredBuild) {
    // Without a configured cloud the gate is unlocked for each of the three statuses; with one,
    // each status has a gate state of its own.
    const std::vector<GateCase> cases{
        {true, AuthStatus::loading(), GateState::loading},
        {true, AuthStatus::signedOut(), GateState::locked},
        {true, kSignedIn, GateState::unlocked},
        {false, AuthStatus::loading(), GateState::unlocked},
        {false, AuthStatus::signedOut(), GateState::unlocked},
        {false, kSignedIn, GateState::unlocked},
    };
    for (const auto& c : cases) {
        // The service is shared by all cases, so each one publishes its status before its gate is
        // built.
        auth->publish(c.status);
        make(c.configured);
        EXPECT_EQ(gate->gateState(), c.expected)
            << "configured " << c.configured << " kind " << static_cast<int>(c.status.kind());
    }
}

TEST_F(LoginGateViewModelTest, StatusesFromWorkersReachTheGateOnTheMainThread) {
    make();
    EXPECT_EQ(gate->authKind(), "loading");
    // The spies are attached after make(), so the initial loading state is not counted.
    QSignalSpy gateChanges(gate.get(), &LoginGateViewModel::gateStateChanged);
    QSignalSpy statusChanges(gate.get(), &LoginGateViewModel::authStatusChanged);

    publishFromWorker(AuthStatus::signedOut());
    EXPECT_EQ(gate->gateState(), GateState::locked);
    EXPECT_EQ(gate->authKind(), "signedOut");
    publishFromWorker(kSignedIn);
    EXPECT_EQ(gate->gateState(), GateState::unlocked);
    EXPECT_EQ(gate->authKind(), "signedIn");
    // The same status again changes nothing.
    publishFromWorker(kSignedIn);
    publishFromWorker(AuthStatus::signedOut());
    EXPECT_EQ(gate->gateState(), GateState::locked);

    // Loading to locked, locked to unlocked and unlocked to locked make three; the repeated
    // signed-in status adds nothing to either count.
    EXPECT_EQ(gateChanges.count(), 3);
    EXPECT_EQ(statusChanges.count(), 3);
}

TEST_F(LoginGateViewModelTest, StatusPublishedAfterTheGateIsGoneIsDropped) {
    make();
    // The service outlives the gate here, so the publish that follows must not reach the destroyed
    // object. Getting to the end without a crash is the whole check.
    gate.reset();
    publishFromWorker(AuthStatus::signedOut());
    SUCCEED();
}

struct AddressCase {
    std::map<std::string, std::string> config;
    std::string expected;
};

TEST_F(LoginGateViewModelTest, SignInOpensTheLoginPageInTheBrowser) {
    // A trailing slash on the portal address must not lead to a double one before "login". The
    // return path "/auth/desktop-complete" is a query value, so its slashes are written as %2F.
    // WEB_LOGIN_URL wins when both keys are set and is opened with its own query, without a
    // redirectTo added.
    const std::vector<AddressCase> cases{
        {{{"WEB_PORTAL_URL", "https://portal.example"}},
         "https://portal.example/login?redirectTo=%2Fauth%2Fdesktop-complete"},
        {{{"WEB_PORTAL_URL", "https://portal.example/"}},
         "https://portal.example/login?redirectTo=%2Fauth%2Fdesktop-complete"},
        // The login address replaces the whole address, not only the host.
        {{{"WEB_PORTAL_URL", "https://portal.example"},
          {"WEB_LOGIN_URL", "http://127.0.0.1:8080/sign-in?x=1"}},
         "http://127.0.0.1:8080/sign-in?x=1"},
    };
    for (const auto& c : cases) {
        config = c.config;
        // The opener is shared between the cases; without clearing, the size check would count the
        // addresses of earlier ones.
        opener->opened.clear();
        make();
        gate->startBrowserSignIn();
        ASSERT_EQ(opener->opened.size(), 1);
        EXPECT_EQ(opener->opened[0].toString(QUrl::FullyEncoded).toStdString(), c.expected);
        EXPECT_TRUE(gate->isSignInPending());
        EXPECT_EQ(gate->authError(), "");
    }
}

// Goes through a real Info.json and its reader instead of the fixture's map. The "CHANGE-ME" login
// address counts as not set, so the address is built from the portal as if that key were absent.
TEST(WebLoginAddressTest, PlaceholderLoginAddressInTheBuildFallsBackToThePortal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path file = dir.filePath(QStringLiteral("Info.json")).toStdString();
    std::ofstream(file) << R"({"WEB_LOGIN_URL": "https://CHANGE-ME.example/login",
                              "WEB_PORTAL_URL": "https://portal.example"})";
    const BundleInfo info = readBundleInfo(file);
    EXPECT_EQ(webLoginAddress([&](std::string_view key) { return info.string(key); }),
              "https://portal.example/login?redirectTo=%2Fauth%2Fdesktop-complete");
}

TEST_F(LoginGateViewModelTest, SignInThatCannotOpenTheBrowserShowsTheGeneralError) {
    const std::vector<std::pair<std::map<std::string, std::string>, bool>> cases{
        {{}, true},                                               // no address in the build
        {{{"WEB_LOGIN_URL", "not an address"}}, true},            // no scheme, no host
        {{{"WEB_LOGIN_URL", "https://exa mple.org/"}}, true},     // not a URL at all
        {{{"WEB_LOGIN_URL", "file:///etc/passwd"}}, true},        // not a web page
        {{{"WEB_PORTAL_URL", "https://portal.example"}}, false},  // no browser
    };
    for (const auto& [settings, opens] : cases) {
        config = settings;
        opener->succeeds = opens;
        make();
        // Each case has a new gate, so one failed attempt must give exactly one change, from no
        // message to the general one.
        QSignalSpy errors(gate.get(), &LoginGateViewModel::authErrorChanged);
        gate->startBrowserSignIn();
        EXPECT_EQ(gate->authError(), kGateUnknownMessage);
        EXPECT_EQ(errors.count(), 1);
        EXPECT_FALSE(gate->isSignInPending());
        EXPECT_FALSE(gate->isCompletingSignIn());
    }
    // A later attempt that opens clears the message.
    opener->succeeds = true;
    // This is still the gate of the last case, which has a usable portal address and failed for
    // lack of a browser. With the opener working, the same gate succeeds.
    gate->startBrowserSignIn();
    EXPECT_EQ(gate->authError(), "");
}

TEST_F(LoginGateViewModelTest, CompletionPassesTheTokensOnTheWorkerAndWaitsForTheStatus) {
    lockedWithSignInStarted();
    QSignalSpy busy(gate.get(), &LoginGateViewModel::isCompletingSignInChanged);

    // Taking the callback just marks the gate as busy and queues the work; the service is called
    // in runWorker().
    gate->handleCallbackURL(kCallback);
    EXPECT_TRUE(gate->isCompletingSignIn());
    EXPECT_TRUE(auth->signIns.empty()) << "the network call must not run on the main thread";

    runWorker();
    ASSERT_EQ(auth->signIns.size(), 1u);
    EXPECT_EQ(auth->signIns[0], std::make_pair(std::string("acc-1"), std::string("ref-1")));
    EXPECT_FALSE(gate->isCompletingSignIn());
    EXPECT_EQ(gate->authError(), "");
    // One change when the callback is taken and one when the result is back on the main thread.
    EXPECT_EQ(busy.count(), 2);
    // Still locked: only the signed-in status unlocks.
    EXPECT_EQ(gate->gateState(), GateState::locked);
    publishFromWorker(kSignedIn);
    EXPECT_EQ(gate->gateState(), GateState::unlocked);
}

TEST_F(LoginGateViewModelTest, FailedCompletionShowsItsMessageAndAllowsANewAttempt) {
    struct FailureCase {
        QString url;
        std::exception_ptr serviceError;
        QString expected;
    };
    // The first two cases fail on the address itself, through a missing refresh token and a wrong
    // path, and give the hand-off message. The third has a good address and a service that throws,
    // so the service's own message is shown.
    const std::vector<FailureCase> cases{
        {QStringLiteral("orbenu-auth://oauth/callback#access_token=acc-1"), nullptr,
         kHandoffMessage},
        {QStringLiteral("orbenu-auth://oauth/other#access_token=a&refresh_token=r"), nullptr,
         kHandoffMessage},
        {kCallback, std::make_exception_ptr(AppError(AppError::Case::serverError)), kServerMessage},
    };
    for (const auto& c : cases) {
        auth->signInError = c.serviceError;
        lockedWithSignInStarted();
        gate->handleCallbackURL(c.url);
        runWorker();
        EXPECT_EQ(gate->authError(), c.expected);
        EXPECT_FALSE(gate->isCompletingSignIn());

        // The browser may hand a good callback back next; it is taken.
        auth->signInError = nullptr;
        // Cleared so that the count at the end covers the second attempt alone.
        auth->signIns.clear();
        // There is no new startBrowserSignIn() before this: a failed completion leaves the sign-in
        // pending, so the next callback is still accepted.
        gate->handleCallbackURL(kCallback);
        EXPECT_TRUE(gate->isCompletingSignIn());
        EXPECT_EQ(gate->authError(), "") << "a new completion clears the old message";
        runWorker();
        EXPECT_EQ(auth->signIns.size(), 1u);
    }
}

TEST_F(LoginGateViewModelTest, SecondCallbackWhileOneCompletesIsIgnored) {
    lockedWithSignInStarted();
    gate->handleCallbackURL(kCallback);
    // Arrives before the worker has run, while the first completion is still open. Its tokens are
    // dropped and not kept for later, so the service sees "acc-1" alone.
    gate->handleCallbackURL(
        QStringLiteral("orbenu-auth://oauth/callback#access_token=acc-2&refresh_token=ref-2"));
    runWorker();
    ASSERT_EQ(auth->signIns.size(), 1u);
    EXPECT_EQ(auth->signIns[0].first, "acc-1");
}

TEST_F(LoginGateViewModelTest, CallbackIsTakenOnlyForAPendingSignInWhileLocked) {
    struct DropCase {
        const char* name;
        std::function<void()> arrange;
    };
    // Each arrangement leaves the gate in a state that must refuse a well-formed callback: nothing
    // pending, the window over, or the gate not locked.
    const std::vector<DropCase> cases{
        {"no sign-in started",
         [this] {
             auth->publish(AuthStatus::signedOut());
             make();
         }},
        {"sign-in started more than ten minutes ago",
         [this] {
             lockedWithSignInStarted();
             // One second past the lifetime. The clock stays advanced for the cases after it,
             // which start their sign-ins at the new time.
             now += LoginGateViewModel::kPendingSignInLifetime + std::chrono::seconds(1);
         }},
        {"the browser could not be opened",
         [this] {
             opener->succeeds = false;
             lockedWithSignInStarted();
         }},
        {"already signed in",
         [this] {
             lockedWithSignInStarted();
             publishFromWorker(kSignedIn);
         }},
        {"session still being restored",
         [this] {
             // The loop has set the status to loading, so the gate is not locked even though a
             // sign-in has been started.
             make();
             gate->startBrowserSignIn();
         }},
        {"the sign-in was completed before",
         [this] {
             // A successful completion uses up the pending sign-in. The gate is still locked, as
             // no signed-in status was published, so it is the missing sign-in that stops the same
             // callback from working twice.
             lockedWithSignInStarted();
             gate->handleCallbackURL(kCallback);
             runWorker();
             auth->signIns.clear();
         }},
    };
    for (const auto& c : cases) {
        // The fakes are shared, so the status, the opener and the log are put back before each
        // arrangement.
        auth->publish(AuthStatus::loading());
        opener->succeeds = true;
        logger->infos.clear();
        c.arrange();
        const auto infosBefore = logger->infos.size();

        // Attached after arrange(), because the case with a completed sign-in goes through a busy
        // phase of its own. The log size is taken after it for the same reason.
        QSignalSpy busy(gate.get(), &LoginGateViewModel::isCompletingSignInChanged);
        gate->handleCallbackURL(kCallback);
        runWorker();
        EXPECT_TRUE(auth->signIns.empty()) << c.name;
        EXPECT_EQ(busy.count(), 0) << c.name;
        // A refused callback leaves exactly one info line, and that line must hold neither the
        // token nor the address, since the address carries both tokens.
        ASSERT_EQ(logger->infos.size(), infosBefore + 1) << c.name;
        const std::string& line = logger->infos.back();
        EXPECT_EQ(line.find("acc-1"), std::string::npos) << c.name;
        EXPECT_EQ(line.find("orbenu-auth"), std::string::npos) << c.name;
    }
}

TEST_F(LoginGateViewModelTest, SignInJustInsideTheWindowIsTaken) {
    lockedWithSignInStarted();
    // Exactly the lifetime still counts as inside; one second more is refused in the test above.
    now += LoginGateViewModel::kPendingSignInLifetime;
    gate->handleCallbackURL(kCallback);
    runWorker();
    EXPECT_EQ(auth->signIns.size(), 1u);
}

TEST_F(LoginGateViewModelTest, CompletionEndingAfterTheGateIsGoneChangesNothing) {
    lockedWithSignInStarted();
    gate->handleCallbackURL(kCallback);
    // The work is already queued. It still hands the tokens to the service, which the count below
    // shows, but its result has no gate left to change.
    gate.reset();
    runWorker();
    EXPECT_EQ(auth->signIns.size(), 1u);
}

}  // namespace
}  // namespace quorvel
