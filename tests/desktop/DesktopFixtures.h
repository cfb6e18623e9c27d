#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "app/SettingsFakes.h"
#include "app/languages/AppLocaleStore.h"
#include "app/languages/AppTranslations.h"
#include "app/languages/QtLocalizationBundle.h"
#include "core/messages/AppError.h"
#include "core/model/TimeEntry.h"
#include "core/services/SettingsService.h"
#include "core/storage/SettingsRepository.h"
#include "support/Dates.h"
#include "support/FakeAuthService.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"
#include "support/ManualExecutor.h"
#include "support/QtEventLoop.h"
#include "support/TrackingCore.h"
#include "viewmodels/LoginGateViewModel.h"
#include "viewmodels/ProductTourViewModel.h"
#include "viewmodels/SettingsViewModel.h"
#include "views/ProductTourFakes.h"
#include "views/WelcomeHarness.h"

// What the desktop tests build their windows from. Main thread only.
namespace quorvel::test {

/// The visible items of that name at or below `item`, in the item tree's order.
inline void collectVisible(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (!item->isVisible()) {
        return;
    }
    if (item->objectName() == name) {
        out.append(item);
    }
    for (QQuickItem* child : item->childItems()) {
        collectVisible(child, name, out);
    }
}

/// A time entry of the project on 2024-05-01, from `start` to `end` ("HH:MM:SS" in Berlin), or
/// running without an end.
inline TimeEntry entryOfTheDay(const Uuid& projectId, const std::string& start,
                               const std::optional<std::string>& end) {
    TimeEntry entry;
    entry.id = Uuid::random();
    entry.projectId = projectId;
    entry.startTime = at("2024-05-01 " + start);
    if (end) {
        entry.endTime = at("2024-05-01 " + *end);
    }
    return entry;
}

/// The services the sign-in gate, the settings and the product tour run on: fakes, a worker the
/// test drives, a browser that only records, and the app's language tables.
struct WindowServices {
    std::unique_ptr<LoginGateViewModel> makeGate(bool cloudConfigured) const {
        return std::make_unique<LoginGateViewModel>(LoginGateViewModel::Dependencies{
            .authService = auth,
            .isCloudConfigured = cloudConfigured,
            .worker = worker,
            .urlOpener = opener,
            .logger = nullptr,
            .readConfig = [](std::string_view key) -> std::optional<std::string> {
                if (key == "WEB_PORTAL_URL") {
                    return "https://portal.example";
                }
                return std::nullopt;
            },
            .now = {},
        });
    }

    std::unique_ptr<SettingsViewModel> makeSettings(bool cloudConfigured) {
        return std::make_unique<SettingsViewModel>(SettingsViewModel::Dependencies{
            .settingsService = settings,
            .authService = auth,
            .syncEngine = syncEngine,
            .accountService = account,
            .appLocaleService = &localeStore,
            .worker = worker,
            .isCloudConfigured = cloudConfigured,
        });
    }

    std::unique_ptr<ProductTourViewModel> makeTour(bool cloudConfigured) const {
        return std::make_unique<ProductTourViewModel>(ProductTourViewModel::Dependencies{
            .statusService = tourStatus, .worker = worker, .isCloudConfigured = cloudConfigured});
    }

    /// A sign-out whose last sync failed, a sync that failed with `syncFailure` and a failed
    /// deletion, all at once: the tallest settings. The fake engine keeps the session, so the
    /// account cards stay beside the warning.
    void failEverything(SettingsViewModel& viewModel, const std::string& syncFailure) {
        syncEngine->signOutResult = true;
        viewModel.signOut();
        account->failure = std::make_exception_ptr(AppError(AppError::Case::network));
        viewModel.deleteAccount();
        worker->runPending();
        syncEngine->publish(SyncStatus::failed(syncFailure));
        processEventsUntil([&] {
            return !viewModel.deleteAccountError().isEmpty() &&
                   !viewModel.signOutSyncWarning().isEmpty();
        });
    }

    std::shared_ptr<InMemoryStorage> storage = std::make_shared<InMemoryStorage>();
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(
        std::make_shared<SettingsRepository>(storage), std::make_shared<RecordingLoginItem>(),
        std::make_shared<RecordingLogger>());
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>();
    // Without the auth service the sign-out flush keeps the session, so the warning and the
    // account cards show together.
    std::shared_ptr<FakeSyncEngine> syncEngine = std::make_shared<FakeSyncEngine>();
    std::shared_ptr<FakeAccountService> account = std::make_shared<FakeAccountService>();
    std::shared_ptr<FakeProductTourStatusService> tourStatus =
        std::make_shared<FakeProductTourStatusService>();
    std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    AppLocaleStore localeStore{AppLanguage::german};
    AppTranslations translations;
    std::shared_ptr<QtLocalizationBundle> bundle =
        std::make_shared<QtLocalizationBundle>("de", AppTranslations::englishTablePaths());
};

}  // namespace quorvel::test
