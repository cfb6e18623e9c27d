#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "cloud/AccountServiceProtocol.h"
#include "cloud/AuthServiceProtocol.h"
#include "cloud/NetworkReachabilityMonitoring.h"
#include "cloud/SyncEngineProtocol.h"
#include "core/concurrency/CurrentValueSubject.h"
#include "core/concurrency/WorkExecuting.h"
#include "core/model/AuthStatus.h"
#include "core/model/SyncStatus.h"
#include "core/services/SettingsServiceProtocol.h"
#include "viewmodels/AppLocaleServiceProtocol.h"
#include "viewmodels/MainThreadHop.h"

namespace quorvel {

/// The state and actions behind the settings window: the two local settings, the mirrored
/// sign-in and sync statuses, and the account actions (sign out with a last sync, delete the
/// account, synchronise now).
///
/// Thread contract: main thread only. Statuses published on workers are taken in through the
/// event loop; the account actions block on the network, so they run on the injected worker
/// and their results come back through the event loop. Nothing here blocks.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the settings view model and hands it to the window.")
    Q_PROPERTY(
        bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    /// "system", "german" or "english".
    Q_PROPERTY(QString language READ languageName WRITE setLanguageName NOTIFY languageChanged)
    Q_PROPERTY(QString loadError READ loadError CONSTANT)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY authStatusChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY authStatusChanged)
    /// "idle", "syncing", "succeeded" or "failed": plain names, which QML tooling can check
    /// without knowing this type.
    Q_PROPERTY(QString syncKind READ syncKindName NOTIFY syncStatusChanged)
    /// The time of the last successful run; invalid unless the sync kind is succeeded.
    Q_PROPERTY(QDateTime lastSyncAt READ lastSyncAt NOTIFY syncStatusChanged)
    Q_PROPERTY(QString syncFailureMessage READ syncFailureMessage NOTIFY syncStatusChanged)
    /// Why the last "Jetzt synchronisieren" could not start a run; empty otherwise.
    Q_PROPERTY(QString syncNotice READ syncNotice NOTIFY syncNoticeChanged)
    Q_PROPERTY(bool showDeleteAccountConfirm READ showDeleteAccountConfirm WRITE
                   setShowDeleteAccountConfirm NOTIFY showDeleteAccountConfirmChanged)
    Q_PROPERTY(bool isDeletingAccount READ isDeletingAccount NOTIFY isDeletingAccountChanged)
    Q_PROPERTY(QString deleteAccountError READ deleteAccountError NOTIFY deleteAccountErrorChanged)
    Q_PROPERTY(QString signOutSyncWarning READ signOutSyncWarning NOTIFY signOutSyncWarningChanged)
    Q_PROPERTY(bool isSigningOut READ isSigningOut NOTIFY isSigningOutChanged)
    Q_PROPERTY(bool isCloudConfigured READ isCloudConfigured CONSTANT)

  public:
    enum class SyncKind { Idle, Syncing, Succeeded, Failed };

    /// In a build without cloud configuration the three cloud services may be absent: the
    /// account then reads as signed out and the account actions do nothing.
    struct Dependencies {
        std::shared_ptr<SettingsServiceProtocol> settingsService;
        std::shared_ptr<AuthServiceProtocol> authService;
        std::shared_ptr<SyncEngineProtocol> syncEngine;
        std::shared_ptr<AccountServiceProtocol> accountService;
        /// Not owned; outlives the view model.
        AppLocaleServiceProtocol* appLocaleService = nullptr;
        /// Runs the account actions off the main thread.
        std::shared_ptr<WorkExecuting> worker;
        bool isCloudConfigured = false;
        /// Whether the backend can be reached: a manual run that finds it cannot says so.
        /// None: every manual run counts as started.
        std::shared_ptr<NetworkReachabilityMonitoring> networkReachability{};
    };

    explicit SettingsViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    bool launchAtLogin() const { return launchAtLogin_; }
    /// Saves and applies only a real change.
    void setLaunchAtLogin(bool enabled);
    AppLanguage language() const { return language_; }
    /// Saves the choice for the next launch, then switches the open windows; only on a real
    /// change.
    void setLanguage(AppLanguage language);
    QString languageName() const;
    /// Unknown names are ignored.
    void setLanguageName(const QString& name);

    /// Set only when the stored settings could not be read at construction; empty otherwise.
    QString loadError() const { return loadError_; }

    const AuthStatus& authStatus() const { return authStatus_; }
    bool isSignedIn() const { return authStatus_.isSignedIn(); }
    QString userEmail() const { return QString::fromStdString(authStatus_.email()); }

    const SyncStatus& syncStatus() const { return syncStatus_; }
    SyncKind syncKind() const;
    QString syncKindName() const;
    QDateTime lastSyncAt() const;
    QString syncFailureMessage() const;
    QString syncNotice() const { return syncNotice_; }

    bool showDeleteAccountConfirm() const { return showDeleteAccountConfirm_; }
    void setShowDeleteAccountConfirm(bool show);
    bool isDeletingAccount() const { return isDeletingAccount_; }
    QString deleteAccountError() const { return deleteAccountError_; }
    QString signOutSyncWarning() const { return signOutSyncWarning_; }
    bool isSigningOut() const { return isSigningOut_; }
    bool isCloudConfigured() const { return isCloudConfigured_; }

    /// A last sync, the local wipe and the sign-out; a second call while one runs does nothing.
    Q_INVOKABLE void signOut();
    /// Deletes the account on the backend, then ends the session keeping the tracked time; a
    /// second call while one runs does nothing.
    Q_INVOKABLE void deleteAccount();
    /// One full sync run behind any run in progress; its outcome shows in the sync status.
    /// Every call queues a run. A run that cannot start because the backend cannot be reached
    /// leaves the sync notice; the next status of a run clears it.
    Q_INVOKABLE void syncNow();

  signals:
    void launchAtLoginChanged();
    void languageChanged();
    void authStatusChanged();
    void syncStatusChanged();
    void syncNoticeChanged();
    void showDeleteAccountConfirmChanged();
    void isDeletingAccountChanged();
    void deleteAccountErrorChanged();
    void signOutSyncWarningChanged();
    void isSigningOutChanged();
    /// A "Jetzt synchronisieren" run has ended (or was dropped at shutdown).
    void syncNowFinished();

  private:
    void loadSettings();
    void applyAuthStatus(const AuthStatus& status);
    void applySyncStatus(const SyncStatus& status);
    void setSigningOut(bool signingOut);
    void setDeletingAccount(bool deleting);
    void setSignOutSyncWarning(const QString& warning);
    void setDeleteAccountError(const QString& error);
    void setSyncNotice(const QString& notice);

    std::shared_ptr<SettingsServiceProtocol> settingsService_;
    std::shared_ptr<AuthServiceProtocol> authService_;
    std::shared_ptr<SyncEngineProtocol> syncEngine_;
    std::shared_ptr<AccountServiceProtocol> accountService_;
    AppLocaleServiceProtocol* appLocaleService_;
    std::shared_ptr<WorkExecuting> worker_;
    bool isCloudConfigured_;
    std::shared_ptr<NetworkReachabilityMonitoring> networkReachability_;
    /// Brings statuses and worker results to the main thread; drops them once this is gone.
    MainThreadHop hop_;

    bool launchAtLogin_ = false;
    AppLanguage language_ = AppLanguage::system;
    QString loadError_;
    AuthStatus authStatus_ = AuthStatus::signedOut();
    SyncStatus syncStatus_ = SyncStatus::idle();
    QString syncNotice_;
    bool showDeleteAccountConfirm_ = false;
    bool isDeletingAccount_ = false;
    QString deleteAccountError_;
    QString signOutSyncWarning_;
    bool isSigningOut_ = false;

    Subscription authSubscription_;
    Subscription syncSubscription_;
};

}  // namespace quorvel
