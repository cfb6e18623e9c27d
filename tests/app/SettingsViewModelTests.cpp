/*
 * Runs SettingsViewModel over a real settings service and locale store, with fakes for the cloud.
 * Work the view model posts waits in a ManualExecutor until runWorker() runs it; the results then
 * come back as queued Qt events, which settle() delivers. Tests can therefore look at the state
 * before the work, and again after its result has arrived. Whatever a test puts into the storage,
 * `auth` or `engine` before make() is what the view model finds when it is built. The last test
 * uses a real worker thread instead, to cover the hand-over between threads and a view model
 * destroyed in the middle of a flush.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <future>
#include <stdexcept>
#include <thread>

#include "SettingsFakes.h"
#include "app/languages/AppLocaleStore.h"
#include "cloud/AuthServiceError.h"
#include "core/concurrency/SerialWorkQueue.h"
#include "core/messages/AppError.h"
#include "core/services/SettingsService.h"
#include "core/storage/SettingsRepository.h"
#include "support/InMemoryStorage.h"
#include "support/ManualExecutor.h"
#include "support/TrackingCore.h"
#include "viewmodels/SettingsViewModel.h"

namespace quorvel {
namespace {

const std::string kSettingsKey{kAppSettingsKey};
const QString kLoadError = QStringLiteral("Einstellungen konnten nicht geladen werden.");
const QString kSignOutWarning = QStringLiteral(
    "Nicht alle Änderungen konnten vor dem Abmelden mit der Cloud synchronisiert werden (z. B. "
    "keine Internetverbindung) — nicht gesicherte Zeiteinträge wurden beim Abmelden trotzdem "
    "gelöscht.");

// Each call makes a new random user id, so two of these statuses stand for different users even
// with the same address.
AuthStatus signedIn(const char* email = "ada@example.org") {
    return AuthStatus::signedIn(Uuid::random(), email);
}

/// The view model over the real settings service on an in-memory store, the real locale store
/// (system language German) and fakes of the cloud services, with a worker the test drives.
class SettingsViewModelTest : public ::testing::Test {
  protected:
    // Reads the fixture's members at the time of the call, so a test that replaces `engine` must
    // do so first. The closing settle() delivers what the constructor queued, such as a status
    // published beforehand.
    void make(bool cloudConfigured = true) {
        viewModel = std::make_unique<SettingsViewModel>(SettingsViewModel::Dependencies{
            .settingsService = settings,
            .authService = auth,
            .syncEngine = engine,
            .accountService = account,
            .appLocaleService = &localeStore,
            .worker = worker,
            .isCloudConfigured = cloudConfigured,
        });
        settle();
    }

    /// Delivers what the services and the worker queued for the main thread.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Running the work is not enough: its results reach the view model only through events, so
    // both steps belong together.
    void runWorker() {
        worker->runPending();
        settle();
    }

    // The raw stored text, so a test can tell that unreadable settings were left as they were.
    std::string storedSettings() { return storage->rawData(kSettingsKey); }

    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    std::shared_ptr<test::RecordingLoginItem> loginItem =
        std::make_shared<test::RecordingLoginItem>();
    std::shared_ptr<SettingsService> settings =
        std::make_shared<SettingsService>(std::make_shared<SettingsRepository>(storage), loginItem,
                                          std::make_shared<test::RecordingLogger>());
    std::shared_ptr<test::FakeAuthService> auth = std::make_shared<test::FakeAuthService>();
    // Shares `auth` with the view model, so a flush that ends the session also publishes the
    // signed-out status the view model reacts to.
    std::shared_ptr<test::FakeSyncEngine> engine = std::make_shared<test::FakeSyncEngine>(auth);
    std::shared_ptr<test::FakeAccountService> account =
        std::make_shared<test::FakeAccountService>();
    std::shared_ptr<test::ManualExecutor> worker = std::make_shared<test::ManualExecutor>();
    // Starts on the system language, which the lambda fixes to German whatever the machine is set
    // to; the locale name is then "de".
    AppLocaleStore localeStore{AppLanguage::system, [] { return QStringList{"de-DE"}; }};
    // Declared last and so destroyed first, while the locale store it points to without owning
    // still exists.
    std::unique_ptr<SettingsViewModel> viewModel;
};

TEST_F(SettingsViewModelTest, StartsFromTheStoredSettingsWithoutSavingOrApplyingThem) {
    storage->putData(kSettingsKey, R"({"launchAtLogin":true,"language":"english"})");
    // Read after the settings were put in place, so only saves made by building the view model
    // would show up.
    const int savesBefore = storage->saveCount;
    QSignalSpy locale(&localeStore, &AppLocaleStore::localeChanged);
    make();

    EXPECT_TRUE(viewModel->launchAtLogin());
    EXPECT_EQ(viewModel->language(), AppLanguage::english);
    EXPECT_EQ(viewModel->languageName(), "english");
    EXPECT_TRUE(viewModel->loadError().isEmpty());
    EXPECT_EQ(storage->saveCount, savesBefore);
    EXPECT_TRUE(loginItem->requests.empty());
    // The stored language is English and the locale store still stands on the system language, yet
    // loading does not push the choice into it.
    EXPECT_EQ(locale.count(), 0);
}

TEST_F(SettingsViewModelTest, UnreadableSettingsStartOffOnTheSystemLanguageWithTheWarning) {
    storage->putData(kSettingsKey, "{not json");
    make();

    EXPECT_FALSE(viewModel->launchAtLogin());
    EXPECT_EQ(viewModel->language(), AppLanguage::system);
    EXPECT_EQ(viewModel->loadError(), kLoadError);

    // The open windows still switch, although the settings service cannot store the choice.
    QSignalSpy locale(&localeStore, &AppLocaleStore::localeChanged);
    viewModel->setLanguage(AppLanguage::english);
    EXPECT_EQ(locale.count(), 1);
    EXPECT_EQ(localeStore.localeName(), "en");
    // Still the broken text: a change of language must not replace unreadable settings with fresh
    // defaults.
    EXPECT_EQ(storedSettings(), "{not json");
}

TEST_F(SettingsViewModelTest, LaunchAtLoginSavesAndRegistersOnlyRealChanges) {
    make();
    QSignalSpy changed(viewModel.get(), &SettingsViewModel::launchAtLoginChanged);

    // The store is empty and the setting starts as off, so this is no change and must not reach
    // the login item.
    viewModel->setLaunchAtLogin(false);
    EXPECT_TRUE(loginItem->requests.empty());
    viewModel->setLaunchAtLogin(true);
    viewModel->setLaunchAtLogin(true);
    viewModel->setLaunchAtLogin(false);

    EXPECT_EQ(loginItem->requests, (std::vector<bool>{true, false}));
    // Of the four calls above only two change the value, on and then off again.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(settings->loadSettings().launchAtLogin, false);
    // Goes through the Qt property, as a binding would; setProperty() returns true only for a
    // declared property that accepted the value.
    EXPECT_TRUE(viewModel->setProperty("launchAtLogin", true));
    EXPECT_EQ(settings->loadSettings().launchAtLogin, true);
}

TEST_F(SettingsViewModelTest, LanguageChangeIsStoredThenSwitchesTheOpenWindows) {
    make();
    QSignalSpy locale(&localeStore, &AppLocaleStore::localeChanged);
    QSignalSpy changed(viewModel.get(), &SettingsViewModel::languageChanged);

    viewModel->setLanguage(AppLanguage::english);
    EXPECT_EQ(settings->loadSettings().language, AppLanguage::english);
    EXPECT_EQ(localeStore.localeName(), "en");
    EXPECT_EQ(locale.count(), 1);

    // The same choice again saves nothing and leaves the locale alone.
    const int saves = storage->saveCount;
    viewModel->setLanguage(AppLanguage::english);
    EXPECT_EQ(storage->saveCount, saves);
    EXPECT_EQ(locale.count(), 1);

    // The picker writes the case name; a name it does not know changes nothing.
    EXPECT_TRUE(viewModel->setProperty("language", QStringLiteral("klingon")));
    EXPECT_EQ(viewModel->language(), AppLanguage::english);
    EXPECT_TRUE(viewModel->setProperty("language", QStringLiteral("system")));
    EXPECT_EQ(settings->loadSettings().language, AppLanguage::system);
    EXPECT_EQ(localeStore.localeName(), "de");
    // One for English and one for the return to the system language; the repeated choice and the
    // unknown name add none.
    EXPECT_EQ(changed.count(), 2);
    // Saving a language must not register the login item again, although both settings are stored
    // together.
    EXPECT_TRUE(loginItem->requests.empty());
}

TEST_F(SettingsViewModelTest, SignOutWhoseLastSyncFailedWarnsUntilTheNextSignIn) {
    auth->publish(signedIn());
    make();
    ASSERT_TRUE(viewModel->isSignedIn());
    // Makes the flush report a failed last sync. The fake still signs out through `auth`, so the
    // warning has to survive the signed-out status that this same flush causes.
    engine->signOutResult = true;

    viewModel->signOut();
    // Ignored while the first sign-out is pending, hence a single queued task.
    viewModel->signOut();
    EXPECT_TRUE(viewModel->isSigningOut());
    EXPECT_EQ(worker->pendingCount(), 1u);
    runWorker();

    EXPECT_EQ(engine->calls, std::vector<std::string>{"signOutFlushing"});
    EXPECT_FALSE(viewModel->isSigningOut());
    EXPECT_FALSE(viewModel->isSignedIn());
    // The flush has published a signed-out status as well as its result, and that status must not
    // wipe the warning.
    EXPECT_EQ(viewModel->signOutSyncWarning(), kSignOutWarning);

    // Still signed out: the warning stays. A new sign-in ends it.
    auth->publish(AuthStatus::signedOut());
    settle();
    EXPECT_EQ(viewModel->signOutSyncWarning(), kSignOutWarning);
    auth->publish(signedIn("grace@example.org"));
    settle();
    EXPECT_TRUE(viewModel->signOutSyncWarning().isEmpty());
    EXPECT_EQ(viewModel->userEmail(), "grace@example.org");
}

struct QuietSignOutCase {
    const char* name;
    // False for a last sync that went through, empty for a flush that was stopped. In the second
    // case the fake leaves the session alone, so the user stays signed in.
    std::optional<bool> flushResult;
    bool signedOutAfterwards;
    friend void PrintTo(const QuietSignOutCase& c, std::ostream* os) { *os << c.name; }
};

class QuietSignOut : public SettingsViewModelTest,
                     public ::testing::WithParamInterface<QuietSignOutCase> {};

TEST_P(QuietSignOut, EndsWithoutTheWarning) {
    auth->publish(signedIn());
    make();
    engine->signOutResult = GetParam().flushResult;

    viewModel->signOut();
    runWorker();

    EXPECT_TRUE(viewModel->signOutSyncWarning().isEmpty());
    EXPECT_FALSE(viewModel->isSigningOut());
    // Signed in and signed out are opposites here, so the expected value is simply negated.
    EXPECT_EQ(viewModel->isSignedIn(), !GetParam().signedOutAfterwards);
    // The button works again.
    viewModel->signOut();
    // The earlier task has already run, so one pending task means this call was accepted. In the
    // case "lastSyncSucceeded" the user is signed out by now, and the call is still queued.
    EXPECT_EQ(worker->pendingCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Results, QuietSignOut,
                         ::testing::Values(QuietSignOutCase{"lastSyncSucceeded", false, true},
                                           QuietSignOutCase{"stoppedBeforeItsTurn", std::nullopt,
                                                            false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewModelTest, AFurtherSignedInStatusUpdatesTheAccountAndKeepsTheWarning) {
    // An engine that reports the failed last sync but leaves the session (as when the backend
    // refreshes the session meanwhile): the warning is up while still signed in.
    engine = std::make_shared<test::FakeSyncEngine>();
    // This engine was built without an auth service, so its flush reports the failure but cannot
    // end the session.
    engine->signOutResult = true;
    auth->publish(signedIn("old@example.org"));
    make();
    viewModel->signOut();
    runWorker();
    ASSERT_EQ(viewModel->signOutSyncWarning(), kSignOutWarning);

    QSignalSpy changed(viewModel.get(), &SettingsViewModel::authStatusChanged);
    // A different user and address, but no signed-out status in between. Only a sign-in that
    // follows a signed-out state clears the warning.
    auth->publish(signedIn("new@example.org"));
    settle();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(viewModel->userEmail(), "new@example.org");
    EXPECT_EQ(viewModel->signOutSyncWarning(), kSignOutWarning);
}

TEST_F(SettingsViewModelTest, DeletionEndsTheSessionAndKeepsTheTrackedTime) {
    auth->publish(signedIn());
    make();
    // Set as if the dialog were open, to show at the end that the deletion does not reset it.
    viewModel->setShowDeleteAccountConfirm(true);

    viewModel->deleteAccount();
    // Ignored while the first deletion is pending, so the account is deleted once and not twice.
    viewModel->deleteAccount();
    EXPECT_TRUE(viewModel->isDeletingAccount());
    EXPECT_EQ(worker->pendingCount(), 1u);
    // A single task does both steps: it deletes the account and then has the engine end the
    // session.
    runWorker();

    EXPECT_EQ(account->deleteCalls, 1);
    // Not the sign-out flush: that one would sync after the deletion and remove the day
    // records the confirmation promised to keep.
    EXPECT_EQ(engine->calls, std::vector<std::string>{"accountDeletedFlushing"});
    EXPECT_FALSE(viewModel->isSignedIn());
    EXPECT_FALSE(viewModel->isDeletingAccount());
    EXPECT_TRUE(viewModel->deleteAccountError().isEmpty());
    EXPECT_TRUE(viewModel->signOutSyncWarning().isEmpty());
    // The confirmation closes itself; the action leaves its flag alone.
    EXPECT_TRUE(viewModel->showDeleteAccountConfirm());
}

struct DeletionFailureCase {
    const char* name;
    // The fake rethrows this inside the worker task, so it takes the same path as an error from a
    // real service.
    std::exception_ptr error;
    const char* message;
    friend void PrintTo(const DeletionFailureCase& c, std::ostream* os) { *os << c.name; }
};

class DeletionFailure : public SettingsViewModelTest,
                        public ::testing::WithParamInterface<DeletionFailureCase> {};

TEST_P(DeletionFailure, ShowsItsMessageAndStaysSignedIn) {
    auth->publish(signedIn());
    make();
    // Can be set after make() because the fake reads it only when the deletion runs.
    account->failure = GetParam().error;

    viewModel->deleteAccount();
    runWorker();

    EXPECT_EQ(viewModel->deleteAccountError(), QString::fromUtf8(GetParam().message));
    EXPECT_FALSE(viewModel->isDeletingAccount());
    EXPECT_TRUE(viewModel->isSignedIn());
    // A failed deletion must stop before the engine is told, or the user would lose the session of
    // an account that still exists.
    EXPECT_TRUE(engine->calls.empty());

    // A second attempt clears the message while it runs.
    account->failure = nullptr;
    viewModel->deleteAccount();
    // Checked before the worker runs: the old message goes when the new attempt starts, not when
    // it succeeds.
    EXPECT_TRUE(viewModel->deleteAccountError().isEmpty());
    EXPECT_TRUE(viewModel->isDeletingAccount());
    runWorker();
    EXPECT_FALSE(viewModel->isSignedIn());
}

// The first two errors bring a text of their own. Any other exception gets the general message, so
// the "boom" of the runtime_error never shows up in the window.
INSTANTIATE_TEST_SUITE_P(
    Errors, DeletionFailure,
    ::testing::Values(
        DeletionFailureCase{
            "network", std::make_exception_ptr(AppError(AppError::Case::network)),
            "Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen."},
        DeletionFailureCase{"cloudNotConfigured",
                            std::make_exception_ptr(AuthServiceError::cloudNotConfigured()),
                            AuthServiceError::cloudNotConfigured().germanText()},
        DeletionFailureCase{"foreign", std::make_exception_ptr(std::runtime_error("boom")),
                            "Unbekannter Fehler. Bitte erneut versuchen."}),
    [](const auto& info) { return std::string(info.param.name); });

// One published status and what each getter should make of it. An empty lastSyncAt is an invalid
// QDateTime, the expected value for every status but a successful one.
struct SyncLineCase {
    const char* name;
    SyncStatus status;
    SettingsViewModel::SyncKind kind;
    // The text the Qt property gives for the kind, checked separately from the enum because the
    // interface reads the property.
    const char* kindName;
    QDateTime lastSyncAt;
    const char* failureMessage;
    friend void PrintTo(const SyncLineCase& c, std::ostream* os) { *os << c.name; }
};

class SyncStatusMirror : public SettingsViewModelTest,
                         public ::testing::WithParamInterface<SyncLineCase> {};

TEST_P(SyncStatusMirror, ShowsWhatTheEnginePublishesOnItsWorker) {
    auth->publish(signedIn());
    make();
    EXPECT_EQ(viewModel->syncKind(), SettingsViewModel::SyncKind::Idle);

    // A different status first, so every case is a change.
    std::thread([this] { engine->publish(SyncStatus::failed("vorher")); }).join();
    settle();
    // Published from a second thread, where the subscriber's callback runs as well. Joining before
    // settle() ensures that the update has been queued when the events are processed.
    std::thread([this] { engine->publish(GetParam().status); }).join();
    settle();

    EXPECT_EQ(viewModel->syncStatus(), GetParam().status);
    EXPECT_EQ(viewModel->syncKind(), GetParam().kind);
    EXPECT_EQ(viewModel->property("syncKind").toString(), GetParam().kindName);
    EXPECT_EQ(viewModel->lastSyncAt(), GetParam().lastSyncAt);
    EXPECT_EQ(viewModel->syncFailureMessage(), QString::fromUtf8(GetParam().failureMessage));
}

// The successful case keeps a fraction of a second: 1710252300.25 s has to arrive as 1710252300250
// ms.
INSTANTIATE_TEST_SUITE_P(
    Statuses, SyncStatusMirror,
    ::testing::Values(
        SyncLineCase{"idle", SyncStatus::idle(), SettingsViewModel::SyncKind::Idle, "idle", {}, ""},
        SyncLineCase{"syncing",
                     SyncStatus::syncing(),
                     SettingsViewModel::SyncKind::Syncing,
                     "syncing",
                     {},
                     ""},
        SyncLineCase{"succeeded", SyncStatus::succeeded(dateFromUnixSeconds(1710252300.25)),
                     SettingsViewModel::SyncKind::Succeeded, "succeeded",
                     QDateTime::fromMSecsSinceEpoch(1710252300250, Qt::UTC), ""},
        SyncLineCase{"failed",
                     SyncStatus::failed("Der Server ist momentan nicht erreichbar."),
                     SettingsViewModel::SyncKind::Failed,
                     "failed",
                     {},
                     "Der Server ist momentan nicht erreichbar."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsViewModelTest, TheEnginesCurrentStatusReplacesIdleRightAfterConstruction) {
    // Sent before the view model exists, so it can only learn of it from the engine's current
    // value and not from a later change.
    engine->publish(SyncStatus::succeeded(dateFromUnixSeconds(1700000000)));
    make();
    EXPECT_EQ(viewModel->syncKind(), SettingsViewModel::SyncKind::Succeeded);
}

TEST_F(SettingsViewModelTest, EverySyncNowQueuesOneSerialisedRun) {
    auth->publish(signedIn());
    make();
    QSignalSpy finished(viewModel.get(), &SettingsViewModel::syncNowFinished);

    viewModel->syncNow();
    // Unlike signing out or deleting, a second call is not dropped while the first is pending:
    // both run, and each one reports its end.
    viewModel->syncNow();
    // Nothing may reach the engine on the calling thread; the sync starts only when the worker
    // runs.
    EXPECT_TRUE(engine->calls.empty());
    runWorker();

    EXPECT_EQ(engine->calls, (std::vector<std::string>{"syncSerialized", "syncSerialized"}));
    EXPECT_EQ(finished.count(), 2);
}

TEST_F(SettingsViewModelTest, ResultsForAViewModelThatIsGoneAreDropped) {
    auth->publish(signedIn());
    make();
    viewModel->signOut();
    viewModel->deleteAccount();
    viewModel->syncNow();
    // Goes while all three tasks are still queued. They must hold the services themselves and may
    // not touch the view model when they run.
    viewModel.reset();

    runWorker();
    // The work is still done, in the order it was asked for, with nobody left to take the results.
    // A pending sign-out does not keep the deletion from being queued.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"signOutFlushing", "accountDeletedFlushing",
                                                       "syncSerialized"}));
}

TEST_F(SettingsViewModelTest, WithoutCloudServicesTheAccountActionsDoNothing) {
    // Built by hand because make() always passes the fakes, and here the cloud services have to be
    // null.
    viewModel = std::make_unique<SettingsViewModel>(SettingsViewModel::Dependencies{
        .settingsService = settings,
        .authService = nullptr,
        .syncEngine = nullptr,
        .accountService = nullptr,
        .appLocaleService = &localeStore,
        .worker = worker,
        .isCloudConfigured = false,
    });
    settle();

    EXPECT_FALSE(viewModel->isCloudConfigured());
    EXPECT_FALSE(viewModel->isSignedIn());
    EXPECT_EQ(viewModel->syncKind(), SettingsViewModel::SyncKind::Idle);
    viewModel->signOut();
    viewModel->deleteAccount();
    viewModel->syncNow();
    // The calls must stop before posting anything, since a task would have no service to use. The
    // flags below stay off for the same reason: no result would ever reset them.
    EXPECT_EQ(worker->pendingCount(), 0u);
    EXPECT_FALSE(viewModel->isSigningOut());
    EXPECT_FALSE(viewModel->isDeletingAccount());

    // The local settings work as in any build.
    viewModel->setLaunchAtLogin(true);
    EXPECT_EQ(loginItem->requests, std::vector<bool>{true});
}

TEST_F(SettingsViewModelTest, ResultsFromARealWorkerReachTheMainThreadOrGoWithTheViewModel) {
    auth->publish(signedIn());
    auto queue = std::make_shared<SerialWorkQueue>();
    const auto makeOnQueue = [&] {
        return std::make_unique<SettingsViewModel>(SettingsViewModel::Dependencies{
            .settingsService = settings,
            .authService = auth,
            .syncEngine = engine,
            .accountService = account,
            .appLocaleService = &localeStore,
            .worker = queue,
            .isCloudConfigured = true,
        });
    };
    // Waits until the queue has run what was posted before. Qt's event queue, which is not
    // built for ThreadSanitizer, hides its own hand-over between the threads; this wait makes
    // it visible, so the checks stay on our code.
    const auto drain = [&queue] {
        // The queue runs its tasks one after the other, so when this marker is reached, everything
        // posted earlier has finished.
        std::promise<void> reached;
        queue->post([&reached] { reached.set_value(); });
        reached.get_future().wait();
    };
    engine->signOutResult = true;
    viewModel = makeOnQueue();
    viewModel->signOut();
    drain();
    // The flush is over, but its result is still an event waiting for this thread. The flag must
    // not change before settle() delivers it.
    EXPECT_TRUE(viewModel->isSigningOut());
    settle();
    EXPECT_FALSE(viewModel->isSigningOut());
    EXPECT_EQ(viewModel->signOutSyncWarning(), kSignOutWarning);
    EXPECT_FALSE(viewModel->isSignedIn());

    // The view model goes while the flush still runs on the worker.
    auth->publish(signedIn());
    std::promise<void> gone;
    // Shared because the hook is stored in a std::function, which needs a copyable lambda; a plain
    // future can only be moved.
    std::shared_future<void> released = gone.get_future().share();
    std::promise<void> flushing;
    // The two promises fix the order: `flushing` tells this thread that the flush has begun, and
    // `released` holds the flush until the view model is gone. The hook is set before signOut()
    // posts the task, so the worker finds it in place.
    engine->duringFlush = [&flushing, released] {
        flushing.set_value();
        released.wait();
    };
    viewModel = makeOnQueue();
    viewModel->signOut();
    flushing.get_future().wait();
    // The destructor must not wait for the worker. The flush is held until the next line, so
    // waiting here would block both threads for good.
    viewModel.reset();
    gone.set_value();
    // Comes before the check below because engine->calls has no lock and may be read only once the
    // worker has finished.
    queue->shutdown();
    settle();
    // One flush from each half of the test. The second ran to its end without its view model, and
    // settle() found nothing to deliver it to.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"signOutFlushing", "signOutFlushing"}));
}

}  // namespace
}  // namespace quorvel
