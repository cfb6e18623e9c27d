/*
 * Decides whether the app is shown, loading or locked behind a sign-in, and carries out that
 * sign-in through the system browser. startBrowserSignIn opens the configured login page and notes
 * the time. The callback URL is accepted only while that note is fresh and the gate is locked; its
 * tokens are then parsed and handed to the auth service on a worker. The gate itself opens through
 * the auth status the service publishes, not through the end of that call. Pending time,
 * completing flag and error text are shared by all these steps.
 */
#include "viewmodels/LoginGateViewModel.h"

#include <QUrl>

#include "cloud/DesktopHandoffURL.h"
#include "core/messages/AppError.h"
#include "core/messages/UserMessage.h"
#include "core/ports/BundleInfo.h"

namespace quorvel {

namespace {

// The target path is percent-encoded so that it stays one query value; decoded it reads
// /auth/desktop-complete.
constexpr std::string_view kLoginPath = "/login?redirectTo=%2Fauth%2Fdesktop-complete";

/// A usable sign-in page: a web address with a host. Anything else would hand the desktop an
/// address of unknown kind to open.
bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

}  // namespace

// A complete login address wins and is returned unchanged; otherwise the path is appended to the
// portal base, and with neither there is no address. A base of slashes alone shrinks to nothing,
// leaving a URL without a host that isWebAddress rejects.
std::optional<std::string> webLoginAddress(const ConfigReader& read) {
    if (auto whole = read("WEB_LOGIN_URL")) {
        return whole;
    }
    auto base = read("WEB_PORTAL_URL");
    if (!base) {
        return std::nullopt;
    }
    // A base written with a closing slash must not end up as "//login".
    while (!base->empty() && base->back() == '/') {
        base->pop_back();
    }
    return *base + std::string(kLoginPath);
}

// An empty readConfig or now falls back to the Info.plist reader and the steady clock, which
// wall-clock changes do not move, so they cannot stretch or cut the pending time. The auth service
// is used right here and must be set.
LoginGateViewModel::LoginGateViewModel(Dependencies collaborators, QObject* parent)
    : QObject(parent),
      authService_(std::move(collaborators.authService)),
      isCloudConfigured_(collaborators.isCloudConfigured),
      worker_(std::move(collaborators.worker)),
      urlOpener_(std::move(collaborators.urlOpener)),
      logger_(std::move(collaborators.logger)),
      readConfig_(collaborators.readConfig ? std::move(collaborators.readConfig)
                                           : ConfigReader(infoPlistString)),
      now_(collaborators.now ? std::move(collaborators.now)
                             : SteadyNow(std::chrono::steady_clock::now)),
      hop_(this),
      authStatus_(authService_->authStatus()) {
    // Statuses arrive on workers; they are taken in on the main thread, and dropped once this
    // view model is gone.
    statusSubscription_ = authService_->subscribeAuthStatus(
        hop_.deliverTo<AuthStatus>([this](const AuthStatus& status) { applyAuthStatus(status); }));
}

LoginGateViewModel::~LoginGateViewModel() {
    statusSubscription_.cancel();
}

QString LoginGateViewModel::authKind() const {
    switch (authStatus_.kind()) {
        case AuthStatus::Kind::signedIn:
            return QStringLiteral("signedIn");
        case AuthStatus::Kind::loading:
            return QStringLiteral("loading");
        case AuthStatus::Kind::signedOut:
            break;
    }
    return QStringLiteral("signedOut");
}

// Without a configured cloud there is nothing to sign in to, so the gate is unlocked whatever the
// auth status says.
LoginGateViewModel::GateState LoginGateViewModel::gateState() const {
    if (!isCloudConfigured_) {
        return GateState::unlocked;
    }
    switch (authStatus_.kind()) {
        case AuthStatus::Kind::signedIn:
            return GateState::unlocked;
        case AuthStatus::Kind::loading:
            return GateState::loading;
        case AuthStatus::Kind::signedOut:
            break;
    }
    return GateState::locked;
}

// The limit is inclusive: a callback exactly kPendingSignInLifetime after the browser opened still
// counts.
bool LoginGateViewModel::isSignInPending() const {
    return pendingSince_ && now_() - *pendingSince_ <= kPendingSignInLifetime;
}

void LoginGateViewModel::applyAuthStatus(const AuthStatus& status) {
    if (status == authStatus_) {
        return;
    }
    // Taken before the status is replaced, because gateState reads authStatus_. A change between
    // two signed-in statuses thus emits authStatusChanged alone.
    const GateState before = gateState();
    authStatus_ = status;
    if (status.isSignedIn()) {
        // The sign-in is done: a later callback must not replace this session.
        pendingSince_.reset();
    }
    emit authStatusChanged();
    if (gateState() != before) {
        emit gateStateChanged();
    }
}

void LoginGateViewModel::startBrowserSignIn() {
    const auto address = webLoginAddress(readConfig_);
    if (!address) {
        failToOpenBrowser("Sign-in page not opened: the build has no login address");
        return;
    }
    const QUrl url(QString::fromStdString(*address), QUrl::StrictMode);
    if (!isWebAddress(url)) {
        failToOpenBrowser("Sign-in page not opened: the build's login address is not usable");
        return;
    }
    if (urlOpener_ == nullptr || !urlOpener_->openUrl(url)) {
        failToOpenBrowser("Sign-in page not opened: the desktop could not open the browser");
        return;
    }
    // Set only once the browser has opened; a repeated start restarts the lifetime, while a failed
    // one leaves an earlier pending sign-in as it was.
    pendingSince_ = now_();
    // The message of an earlier failed attempt no longer applies.
    if (!isCompletingSignIn_) {
        setAuthError({});
    }
}

// The reason goes to the log only; the user gets the general message for an unknown error.
void LoginGateViewModel::failToOpenBrowser(const char* reason) {
    log(reason);
    setAuthError(QString::fromStdString(
        userMessage(std::make_exception_ptr(AppError(AppError::Case::unknown)))));
}

void LoginGateViewModel::handleCallbackURL(const QString& callbackURL) {
    if (isCompletingSignIn_) {
        return;
    }
    if (!isSignInPending()) {
        pendingSince_.reset();
        log("Sign-in callback dropped: no browser sign-in of this app is pending");
        return;
    }
    if (gateState() != GateState::locked) {
        log("Sign-in callback dropped: the app is not waiting for a sign-in");
        return;
    }
    // Set before parsing, since a malformed URL goes straight to finishSignIn, which clears it
    // again.
    setCompleting(true);
    setAuthError({});
    completeSignIn(callbackURL);
}

void LoginGateViewModel::completeSignIn(const QString& callbackURL) {
    DesktopHandoffTokens tokens;
    try {
        tokens = parseDesktopHandoffURL(callbackURL.toStdString());
    } catch (...) {
        finishSignIn(std::current_exception());
        return;
    }
    // The tokens are only passed on: never stored here, never logged.
    hop_.runThenCallback(
        *worker_,
        [auth = authService_, tokens = std::move(tokens)] {
            // The exception is carried back as a value, so finishSignIn handles it like a parsing
            // failure.
            std::exception_ptr failure;
            try {
                auth->completeSignIn(tokens.accessToken, tokens.refreshToken);
            } catch (...) {
                failure = std::current_exception();
            }
            return failure;
        },
        [this](const std::exception_ptr& failure) { finishSignIn(failure); });
}

// After a failure the pending time stays, so another callback within the lifetime can still
// complete the sign-in. The completing flag falls last, when the error text is already in place.
void LoginGateViewModel::finishSignIn(const std::exception_ptr& failure) {
    if (failure) {
        setAuthError(QString::fromStdString(userMessage(failure)));
    } else {
        pendingSince_.reset();
    }
    setCompleting(false);
}

void LoginGateViewModel::setCompleting(bool completing) {
    if (isCompletingSignIn_ != completing) {
        isCompletingSignIn_ = completing;
        emit isCompletingSignInChanged();
    }
}

void LoginGateViewModel::setAuthError(const QString& message) {
    if (authError_ != message) {
        authError_ = message;
        emit authErrorChanged();
    }
}

void LoginGateViewModel::log(const char* message) {
    if (logger_ != nullptr) {
        logger_->info(message);
    }
}

}  // namespace quorvel
