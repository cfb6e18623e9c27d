#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/AuthServiceProtocol.h"
#include "core/concurrency/CurrentValueSubject.h"
#include "core/concurrency/WorkExecuting.h"
#include "core/model/AuthStatus.h"
#include "core/ports/AppLogging.h"
#include "viewmodels/MainThreadHop.h"
#include "viewmodels/UrlOpening.h"

namespace quorvel {

/// Reads one build configuration key; none when it is absent or unusable.
using ConfigReader = std::function<std::optional<std::string>(std::string_view key)>;

/// The address "Anmelden" opens: "WEB_LOGIN_URL" as a whole when the build sets it, else the
/// portal's base address ("WEB_PORTAL_URL") followed by the login path that sends the browser
/// back to the desktop app. None when the build has neither.
std::optional<std::string> webLoginAddress(const ConfigReader& read);

/// Decides whether the app is usable or waits behind the sign-in gate, opens the browser
/// sign-in and completes it from the callback URL the browser hands back.
///
/// A callback is taken only while a browser sign-in that this app opened is pending (for at
/// most `kPendingSignInLifetime`) and the gate is locked: otherwise any local program or web
/// page could switch the signed-in account by opening a crafted callback.
///
/// Thread contract: built and called on the main thread; statuses published on workers and the
/// sign-in completion (which blocks on the network on the worker) come back to the main thread
/// before anything here changes; every signal is emitted on the main thread.
class LoginGateViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app hands its one login gate to the views.")
    Q_PROPERTY(QString authKind READ authKind NOTIFY authStatusChanged)
    Q_PROPERTY(GateState gateState READ gateState NOTIFY gateStateChanged)
    Q_PROPERTY(bool isCompletingSignIn READ isCompletingSignIn NOTIFY isCompletingSignInChanged)
    Q_PROPERTY(QString authError READ authError NOTIFY authErrorChanged)
    Q_PROPERTY(bool isCloudConfigured READ isCloudConfigured CONSTANT)

  public:
    enum class GateState { unlocked, loading, locked };
    Q_ENUM(GateState)

    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    /// How long a started browser sign-in waits for its callback.
    static constexpr std::chrono::minutes kPendingSignInLifetime{10};

    struct Dependencies {
        std::shared_ptr<AuthServiceProtocol> authService;
        bool isCloudConfigured = false;
        /// Runs the sign-in completion, which blocks on the network.
        std::shared_ptr<WorkExecuting> worker;
        std::shared_ptr<UrlOpening> urlOpener;
        /// May be null: then nothing is logged.
        std::shared_ptr<AppLogging> logger;
        /// The build configuration; by default the running build's.
        ConfigReader readConfig;
        /// The clock of the pending-sign-in window; by default the steady clock.
        SteadyNow now;
    };

    explicit LoginGateViewModel(Dependencies collaborators, QObject* parent = nullptr);
    ~LoginGateViewModel() override;

    const AuthStatus& authStatus() const { return authStatus_; }
    /// "signedIn", "loading" or "signedOut", for the views.
    QString authKind() const;
    GateState gateState() const;
    bool isCompletingSignIn() const { return isCompletingSignIn_; }
    /// The message of the last failed sign-in; empty when there is none.
    QString authError() const { return authError_; }
    bool isCloudConfigured() const { return isCloudConfigured_; }
    /// Whether a browser sign-in opened by this app still waits for its callback.
    bool isSignInPending() const;

    /// Opens the sign-in page in the default browser. When that cannot be done (no address,
    /// an unusable one, no opener) the general error text is shown instead.
    Q_INVOKABLE void startBrowserSignIn();

    /// The open-URL hook: takes a callback URL the desktop delivered. Ignored while a completion
    /// runs; dropped with one log line (never the URL) when no sign-in of ours is pending or the
    /// gate is not locked; otherwise installs the session on the worker.
    void handleCallbackURL(const QString& callbackURL);

  signals:
    void authStatusChanged();
    void gateStateChanged();
    void isCompletingSignInChanged();
    void authErrorChanged();

  private:
    void applyAuthStatus(const AuthStatus& status);
    void completeSignIn(const QString& callbackURL);
    void finishSignIn(const std::exception_ptr& failure);
    void failToOpenBrowser(const char* reason);
    void setCompleting(bool completing);
    void setAuthError(const QString& message);
    void log(const char* message);

    std::shared_ptr<AuthServiceProtocol> authService_;
    bool isCloudConfigured_;
    std::shared_ptr<WorkExecuting> worker_;
    std::shared_ptr<UrlOpening> urlOpener_;
    std::shared_ptr<AppLogging> logger_;
    ConfigReader readConfig_;
    SteadyNow now_;
    MainThreadHop hop_;

    AuthStatus authStatus_;
    bool isCompletingSignIn_ = false;
    QString authError_;
    std::optional<std::chrono::steady_clock::time_point> pendingSince_;
    Subscription statusSubscription_;
};

}  // namespace quorvel
