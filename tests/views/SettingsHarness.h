#pragma once

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <memory>

#include "app/SettingsFakes.h"
#include "app/languages/AppLocaleStore.h"
#include "app/languages/AppTranslations.h"
#include "core/services/SettingsService.h"
#include "support/FakeNetworkReachability.h"
#include "support/InMemoryStorage.h"
#include "support/ManualExecutor.h"
#include "support/TrackingCore.h"
#include "viewmodels/SettingsViewModel.h"

namespace quorvel::test {

/// The settings window's content on an offscreen window, driven by a real view model over the
/// real settings service on an in-memory store and fakes of the cloud services, with a worker
/// the test drives. Uses the environment PanelHarness pins.
class SettingsHarness {
  public:
    SettingsHarness();
    ~SettingsHarness();

    /// Makes the view model and loads the view; the state set up before is what it shows.
    void show(bool cloudConfigured = true);
    /// Runs queued deliveries and lays out and renders the window.
    void settle();
    /// Runs what waits on the worker, then delivers its results.
    void runWorker();
    /// Switches the interface to English ("en") or back to German ("de"), as the app does.
    void useLanguage(const QString& code);

    QQuickItem* root() const;
    /// The visible item of that name, popups included; with `index`, the index-th of several.
    QQuickItem* item(const QString& objectName, int index = 0) const;
    QQuickItem* anyItem(const QString& objectName) const;
    /// The item's rectangle in window coordinates.
    QRectF rectOf(QQuickItem* item) const;
    QString textOf(QQuickItem* item) const;
    void click(QQuickItem* item);
    QImage grab();

    /// The scenes the tests and the pictures share.
    void setUpSignedIn(const SyncStatus& status = SyncStatus::idle());
    /// A settings record that cannot be read, then a sign-out whose last sync failed.
    void setUpBothBanners();

    std::shared_ptr<InMemoryStorage> storage = std::make_shared<InMemoryStorage>();
    std::shared_ptr<RecordingLoginItem> loginItem = std::make_shared<RecordingLoginItem>();
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>();
    std::shared_ptr<FakeSyncEngine> engine = std::make_shared<FakeSyncEngine>(auth);
    std::shared_ptr<FakeAccountService> account = std::make_shared<FakeAccountService>();
    std::shared_ptr<ManualExecutor> worker = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeNetworkReachability> reachability =
        std::make_shared<FakeNetworkReachability>(true);
    AppLocaleStore localeStore{AppLanguage::german};
    AppTranslations translations;
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<QQuickView> view;
};

}  // namespace quorvel::test
