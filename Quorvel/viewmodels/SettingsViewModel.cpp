#include "viewmodels/SettingsViewModel.h"

#include <QCoreApplication>
#include <cmath>

#include "core/messages/UserMessage.h"
#include "viewmodels/AssignIfChanged.h"

namespace quorvel {

namespace {

// Filed with the other texts that C++ hands to the views.
constexpr const char* kTextContext = "Localizable";

QString localized(const char* germanKey) {
    return QCoreApplication::translate(kTextContext, germanKey);
}

const char* const kLoadErrorText =
    QT_TRANSLATE_NOOP("Localizable", "Einstellungen konnten nicht geladen werden.");
const char* const kSignOutSyncWarningText = QT_TRANSLATE_NOOP(
    "Localizable",
    "Nicht alle Änderungen konnten vor dem Abmelden mit der Cloud synchronisiert werden (z. B. "
    "keine Internetverbindung) — nicht gesicherte Zeiteinträge wurden beim Abmelden trotzdem "
    "gelöscht.");
const char* const kSyncUnreachableText = QT_TRANSLATE_NOOP(
    "Localizable",
    "Keine Verbindung zum Sync-Server. Die Synchronisation startet, sobald er erreichbar ist.");

}  // namespace

SettingsViewModel::SettingsViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      settingsService_(std::move(dependencies.settingsService)),
      authService_(std::move(dependencies.authService)),
      syncEngine_(std::move(dependencies.syncEngine)),
      accountService_(std::move(dependencies.accountService)),
      appLocaleService_(dependencies.appLocaleService),
      worker_(std::move(dependencies.worker)),
      isCloudConfigured_(dependencies.isCloudConfigured),
      networkReachability_(std::move(dependencies.networkReachability)),
      hop_(this) {
    if (authService_) {
        authStatus_ = authService_->authStatus();
    }
    loadSettings();
    // Both services publish on their workers. Each status is taken in on the main thread,
    // after the action that caused it has returned, and dropped once this view model is gone.
    if (authService_) {
        authSubscription_ = authService_->subscribeAuthStatus(hop_.deliverTo<AuthStatus>(
            [this](const AuthStatus& status) { applyAuthStatus(status); }));
    }
    if (syncEngine_) {
        syncSubscription_ = syncEngine_->subscribeStatus(hop_.deliverTo<SyncStatus>(
            [this](const SyncStatus& status) { applySyncStatus(status); }));
    }
}

SettingsViewModel::~SettingsViewModel() {
    // Waits for a delivery running on a worker, so none reaches a half-destroyed object.
    authSubscription_.cancel();
    syncSubscription_.cancel();
}

void SettingsViewModel::loadSettings() {
    // The loaded values are where the controls start, not changes: nothing is saved or
    // applied for them.
    try {
        const AppSettings settings = settingsService_->loadSettings();
        launchAtLogin_ = settings.launchAtLogin;
        language_ = settings.language;
    } catch (...) {
        launchAtLogin_ = false;
        language_ = AppLanguage::system;
        loadError_ = localized(kLoadErrorText);
    }
}

void SettingsViewModel::setLaunchAtLogin(bool enabled) {
    if (!assignIfChanged(launchAtLogin_, enabled)) {
        return;
    }
    settingsService_->setLaunchAtLogin(enabled);
    emit launchAtLoginChanged();
}

void SettingsViewModel::setLanguage(AppLanguage language) {
    if (!assignIfChanged(language_, language)) {
        return;
    }
    // Stored first, for the next launch; then every open window switches at once.
    settingsService_->setLanguage(language);
    if (appLocaleService_) {
        appLocaleService_->apply(language);
    }
    emit languageChanged();
}

QString SettingsViewModel::languageName() const {
    return QString::fromStdString(rawValue(language_));
}

void SettingsViewModel::setLanguageName(const QString& name) {
    if (const auto language = appLanguageFromRaw(name.toStdString())) {
        setLanguage(*language);
    }
}

SettingsViewModel::SyncKind SettingsViewModel::syncKind() const {
    switch (syncStatus_.kind()) {
        case SyncStatus::Kind::syncing:
            return SyncKind::Syncing;
        case SyncStatus::Kind::succeeded:
            return SyncKind::Succeeded;
        case SyncStatus::Kind::failed:
            return SyncKind::Failed;
        case SyncStatus::Kind::idle:
            break;
    }
    return SyncKind::Idle;
}

QString SettingsViewModel::syncKindName() const {
    switch (syncKind()) {
        case SyncKind::Syncing:
            return QStringLiteral("syncing");
        case SyncKind::Succeeded:
            return QStringLiteral("succeeded");
        case SyncKind::Failed:
            return QStringLiteral("failed");
        case SyncKind::Idle:
            break;
    }
    return QStringLiteral("idle");
}

QDateTime SettingsViewModel::lastSyncAt() const {
    const auto at = syncStatus_.succeededAt();
    if (!at) {
        return {};
    }
    const double millis = at->time_since_epoch().count() * 1000.0;
    if (!std::isfinite(millis) || std::fabs(millis) >= 9.0e18) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(millis)), Qt::UTC);
}

QString SettingsViewModel::syncFailureMessage() const {
    return QString::fromStdString(syncStatus_.failureMessage().value_or(std::string{}));
}

void SettingsViewModel::setShowDeleteAccountConfirm(bool show) {
    if (assignIfChanged(showDeleteAccountConfirm_, show)) {
        emit showDeleteAccountConfirmChanged();
    }
}

void SettingsViewModel::applyAuthStatus(const AuthStatus& status) {
    const bool wasSignedIn = authStatus_.isSignedIn();
    if (assignIfChanged(authStatus_, status)) {
        emit authStatusChanged();
    }
    // Only a fresh sign-in ends the warning of the last sign-out; a repeated signed-in status
    // (a refreshed session) leaves it.
    if (!wasSignedIn && status.isSignedIn()) {
        setSignOutSyncWarning({});
    }
}

void SettingsViewModel::applySyncStatus(const SyncStatus& status) {
    // A run got going after all: what it shows replaces the note that one could not.
    setSyncNotice({});
    if (assignIfChanged(syncStatus_, status)) {
        emit syncStatusChanged();
    }
}

void SettingsViewModel::setSyncNotice(const QString& notice) {
    if (assignIfChanged(syncNotice_, notice)) {
        emit syncNoticeChanged();
    }
}

void SettingsViewModel::setSigningOut(bool signingOut) {
    if (assignIfChanged(isSigningOut_, signingOut)) {
        emit isSigningOutChanged();
    }
}

void SettingsViewModel::setDeletingAccount(bool deleting) {
    if (assignIfChanged(isDeletingAccount_, deleting)) {
        emit isDeletingAccountChanged();
    }
}

void SettingsViewModel::setSignOutSyncWarning(const QString& warning) {
    if (assignIfChanged(signOutSyncWarning_, warning)) {
        emit signOutSyncWarningChanged();
    }
}

void SettingsViewModel::setDeleteAccountError(const QString& error) {
    if (assignIfChanged(deleteAccountError_, error)) {
        emit deleteAccountErrorChanged();
    }
}

void SettingsViewModel::signOut() {
    if (isSigningOut_ || !syncEngine_ || !worker_) {
        return;
    }
    setSigningOut(true);
    setSignOutSyncWarning({});
    // The work never touches the view model, which may be destroyed while it runs.
    hop_.runThenCallback(
        *worker_,
        [engine = syncEngine_](std::stop_token stop) -> std::optional<bool> {
            try {
                return engine->signOutFlushing(stop);
            } catch (...) {
                // Reported like a flush that did not get its turn: nothing to warn about,
                // and the button works again.
                return std::nullopt;
            }
        },
        [this](std::optional<bool> lastSyncFailed) {
            if (lastSyncFailed.value_or(false)) {
                setSignOutSyncWarning(localized(kSignOutSyncWarningText));
            }
            setSigningOut(false);
        });
}

void SettingsViewModel::deleteAccount() {
    if (isDeletingAccount_ || !accountService_ || !syncEngine_ || !worker_) {
        return;
    }
    setDeletingAccount(true);
    setDeleteAccountError({});
    hop_.runThenCallback(
        *worker_,
        [account = accountService_, engine = syncEngine_](std::stop_token stop) {
            try {
                account->deleteAccount();
            } catch (...) {
                return std::current_exception();
            }
            // The account is gone: end the session without the last sync and keep the time
            // tracked on this computer, as the confirmation promised. Its result concerns
            // a sync that is not tried here, so it is not shown.
            try {
                (void)engine->accountDeletedFlushing(stop);
            } catch (...) {
            }
            return std::exception_ptr{};
        },
        [this](std::exception_ptr error) {
            if (error) {
                setDeleteAccountError(QString::fromStdString(userMessage(error)));
            }
            setDeletingAccount(false);
        });
}

void SettingsViewModel::syncNow() {
    if (!syncEngine_ || !worker_) {
        return;
    }
    setSyncNotice({});
    hop_.runThenCallback(
        *worker_,
        [engine = syncEngine_, reachability = networkReachability_](std::stop_token stop) {
            try {
                engine->syncSerialized(stop);
            } catch (...) {
                // The engine reports a failed run through its status.
            }
            // A run does not start without a route to the backend, and says nothing then.
            return !reachability || reachability->isOnline();
        },
        [this](bool reachable) {
            if (!reachable) {
                setSyncNotice(localized(kSyncUnreachableText));
            }
            emit syncNowFinished();
        });
}

}  // namespace quorvel
