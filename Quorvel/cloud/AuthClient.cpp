/*
 * Keeps the user's session in memory and in local storage, refreshes its tokens and sends the
 * account requests that need them. Public calls start from loadedSession, which reads the stored
 * record on first use; keep and dropIfCurrent then change memory and storage together.
 * storageMutex_ is taken before mutex_ wherever both are needed, and neither is held during a
 * request or a listener's call. Time left is counted on the uptime clock, while the stored record
 * carries a wall-clock expiry. Changes reach the listeners through one ordered queue.
 */
#include "cloud/AuthClient.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cloud/BackendError.h"
#include "cloud/ClientInfo.h"
#include "cloud/ReplyLimits.h"

namespace quorvel {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kApiVersion = "2024-01-01";
// Seconds between two checks. The lead below is therefore 120 s: a token found with 119 s left is
// refreshed then, and if that fails again at about 89, 59 and 29 s.
constexpr double kAutoRefreshInterval = 30.0;
/// A token is refreshed by the first check that finds less than this left, so that a refresh
/// that fails is tried again at the checks before it expires.
constexpr double kAutoRefreshLead = kAutoRefreshInterval * 4;

std::vector<std::uint8_t> toBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

double wallSeconds(ClockProviding& clock) {
    return clock.now().time_since_epoch().count();
}

}  // namespace

// These codes mean the session cannot be continued, so callers drop it and report a missing
// session. A rejected access token (isRejectedJwtCode) is a different case: it leads to a refresh
// first.
bool isSessionGoneCode(const std::string& code) {
    static constexpr std::array<std::string_view, 4> kCodes{"session_not_found", "session_expired",
                                                            "refresh_token_not_found",
                                                            "refresh_token_already_used"};
    for (auto gone : kCodes) {
        if (code == gone) {
            return true;
        }
    }
    return false;
}

bool isRejectedJwtCode(const std::string& code) {
    return code == "bad_jwt";
}

std::exception_ptr authErrorFromResponse(const HttpResponse& response) {
    // Parsing without exceptions gives a discarded value for a body that is not JSON. That is no
    // object, so a proxy's HTML page with status 502 becomes the message "HTTP 502" with the code
    // "unexpected_failure".
    const Json body = Json::parse(response.body, nullptr, false);
    std::string message = "HTTP " + std::to_string(response.status);
    std::string code = "unexpected_failure";
    if (body.is_object()) {
        for (const char* key : {"msg", "message", "error_description", "error"}) {
            auto it = body.find(key);
            if (it != body.end() && it->is_string()) {
                message = it->get<std::string>();
                break;
            }
        }
        const std::string* version = response.header("x-supabase-api-version");
        // Versions are dates written year first, so comparing them as text orders them by time. A
        // reply without the header, or with an earlier date such as "2023-12-01", has its code
        // under "error_code".
        const char* codeKey = version && *version >= kApiVersion ? "code" : "error_code";
        if (auto it = body.find(codeKey); it != body.end() && it->is_string()) {
            code = it->get<std::string>();
        }
        // A weak_password object decides the error's type whatever the code says. The reasons may
        // stay empty: entries that are not strings, or a missing list, are passed over.
        if (auto weak = body.find("weak_password"); weak != body.end() && weak->is_object()) {
            std::vector<std::string> reasons;
            if (auto list = weak->find("reasons"); list != weak->end() && list->is_array()) {
                for (const auto& reason : *list) {
                    if (reason.is_string()) {
                        reasons.push_back(reason.get<std::string>());
                    }
                }
            }
            return std::make_exception_ptr(AuthWeakPasswordError(message, std::move(reasons)));
        }
    }
    return std::make_exception_ptr(AuthApiError(message, code, response.status));
}

AuthClient::AuthClient(BackendConfig config, std::shared_ptr<HttpTransport> transport,
                       std::shared_ptr<AuthLocalStorage> storage,
                       std::shared_ptr<ClockProviding> clock, AuthClientOptions options)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      storage_(std::move(storage)),
      clock_(std::move(clock)),
      uptime_(options.uptime ? std::move(options.uptime) : std::make_shared<BootClock>()),
      refreshRetry_(std::move(options.refreshRetry)) {}

AuthClient::~AuthClient() {
    stopAutoRefresh();
}

std::optional<AuthClient::Held> AuthClient::loadedSession() {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) {
            return session_;
        }
    }
    // Storage is read without mutex_, so threads that only need the state in memory do not wait
    // for it. storageMutex_ keeps a concurrent keep or dropIfCurrent from changing the record
    // during the read.
    std::lock_guard storageLock(storageMutex_);
    std::optional<Held> stored;
    if (auto bytes = storage_->retrieve(config_.sessionStorageKey)) {
        const Json json = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
        try {
            AuthSession session = decodeStoredSession(json);
            // The record's expiry is on this machine's clock (see keep); a token never has
            // more left than its whole lifetime, whatever the clock did since.
            const double left =
                std::min(session.expiresAt - wallSeconds(*clock_), session.expiresIn);
            stored = Held{.session = std::move(session), .deadline = uptime_->uptime() + left};
        } catch (const std::exception&) {
            // An unreadable record is no session; the next sign-in replaces it.
        }
    }
    std::lock_guard lock(mutex_);
    // Another thread may have loaded, replaced or dropped the session while this one waited for
    // storageMutex_. Its result stands and the record read here is discarded.
    if (!loaded_) {
        loaded_ = true;
        session_ = std::move(stored);
        // A session read from disk counts as unverified until the backend has accepted its token,
        // which verifySession or any successful call through withAccessToken brings about.
        verified_ = false;
    }
    return session_;
}

double AuthClient::secondsLeft(const Held& held) {
    return held.deadline - uptime_->uptime();
}

bool AuthClient::hasSession() {
    return loadedSession().has_value();
}

std::optional<AuthSession> AuthClient::heldSession() {
    auto held = loadedSession();
    if (!held) {
        return std::nullopt;
    }
    return std::move(held->session);
}

// May block on the network: a token with less than kSessionExpiryMargin left is exchanged first,
// so that it does not run out on the way to the server. A failed refresh is thrown to the caller.
AuthSession AuthClient::session() {
    auto current = loadedSession();
    if (!current) {
        throw AuthSessionMissingError();
    }
    if (secondsLeft(*current) >= kSessionExpiryMargin) {
        return current->session;
    }
    return refreshShared(current->session.refreshToken);
}

AuthSession AuthClient::refreshSession() {
    auto current = loadedSession();
    if (!current) {
        throw AuthSessionMissingError();
    }
    return refreshShared(current->session.refreshToken);
}

AuthSession AuthClient::refreshAfterRejection(const std::string& accessToken) {
    std::string refreshToken;
    {
        // Looks only at memory, since the rejected token came from a session that was already
        // loaded. The comparison tells a stale rejection from a current one: if the held token
        // differs, it is returned without a request.
        std::lock_guard lock(mutex_);
        if (!session_) {
            throw AuthSessionMissingError();
        }
        if (session_->session.accessToken != accessToken) {
            // Refreshed since the refused request went out.
            return session_->session;
        }
        refreshToken = session_->session.refreshToken;
    }
    return refreshShared(refreshToken);
}

// Lets one thread do the refresh while the others wait for its result. The caller passes the
// refresh token it saw, which shows whether the tokens were rotated before it got the lock. The
// thread that starts the request is the one that fills token; the threads that join leave it empty
// and go straight to the shared future.
AuthSession AuthClient::refreshShared(const std::string& seenRefreshToken) {
    std::shared_future<AuthSession> shared;
    std::promise<AuthSession> promise;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        if (refreshInFlight_) {
            shared = *refreshInFlight_;
        } else if (!session_) {
            throw AuthSessionMissingError();
        } else if (session_->session.refreshToken != seenRefreshToken) {
            // Someone rotated the tokens since the caller looked: their result is fresh, and the
            // old token must not be spent a second time.
            return session_->session;
        } else {
            token = session_->session.refreshToken;
            shared = promise.get_future().share();
            refreshInFlight_ = shared;
        }
    }
    if (!token.empty()) {
        try {
            const Held fresh = requestRefresh(token);
            // The new tokens are held before the in-flight entry is cleared. In the other order, a
            // caller arriving between the two steps would find no refresh running and the old
            // token still held, and would spend it again.
            keep(fresh);
            promise.set_value(fresh.session);
            {
                std::lock_guard lock(mutex_);
                refreshInFlight_.reset();
            }
            // Announced after the entry is cleared and with no lock held, so a listener may call
            // back into the client.
            notifyListeners({AuthChangeEvent::tokenRefreshed, fresh.session});
        } catch (...) {
            // The exception goes into the future rather than out of here, so the thread that made
            // the request and those that waited all handle it in the same way below.
            promise.set_exception(std::current_exception());
            std::lock_guard lock(mutex_);
            refreshInFlight_.reset();
        }
    }
    try {
        return shared.get();
    } catch (const AuthApiError& error) {
        if (!isSessionGoneCode(error.code)) {
            throw;
        }
        std::string accessToken;
        {
            std::lock_guard lock(mutex_);
            // The session is ended only if it still holds the refresh token that was refused. When
            // several waiters get the same refusal, the first drops the session and the rest find
            // nothing to drop; a session stored meanwhile by a new sign-in stays.
            if (session_ && session_->session.refreshToken == seenRefreshToken) {
                accessToken = session_->session.accessToken;
            }
        }
        if (accessToken.empty()) {
            throw AuthSessionMissingError();
        }
        // endSession always throws, so control does not run off the end of the function here.
        endSession(accessToken);
    }
}

// Sends the refresh up to one time more than there are delays: two delays allow three attempts.
// Neither the held session nor the in-flight entry is touched, so setSession and signOut can use
// it for tokens that are not the held ones.
AuthClient::Held AuthClient::requestRefresh(const std::string& refreshToken) {
    const auto first = std::chrono::steady_clock::now();
    for (std::size_t attempt = 0;; ++attempt) {
        // Whether one more attempt fits: the same token, sent again inside the reuse window,
        // gets the successor the backend issued for a reply that was lost on the way.
        auto tryAgain = [&] {
            if (attempt >= refreshRetry_.delays.size()) {
                return false;
            }
            const auto delay = refreshRetry_.delays[attempt];
            // The window runs from before the first attempt and limits when the next one may
            // start. With a window of 10 s, 9 s gone and a delay of 2 s, the retry would start at
            // 11 s and is not made.
            if (std::chrono::steady_clock::now() + delay - first > refreshRetry_.window) {
                return false;
            }
            return transport_->pauseBeforeRetry(delay);
        };
        try {
            return requestRefreshOnce(refreshToken);
        } catch (const AuthApiError& error) {
            // Statuses below 500 are final, except 429: a 400 is thrown at once without any pause,
            // while a 429 or 503 is tried again as long as tryAgain allows it.
            if ((error.status < 500 && error.status != 429) || !tryAgain()) {
                throw;
            }
        } catch (const NetworkError&) {
            if (!tryAgain()) {
                throw;
            }
        } catch (const DecodingError&) {
            // A reply cut short: the backend may have rotated the token all the same.
            if (!tryAgain()) {
                throw;
            }
        }
    }
}

AuthClient::Held AuthClient::requestRefreshOnce(const std::string& refreshToken) {
    const HttpResponse response =
        authRequest("POST", "/token?grant_type=refresh_token", std::nullopt,
                    Json{{"refresh_token", refreshToken}}, refreshRetry_.attemptTimeout);
    // Both clocks are read once the reply is in, and the lifetime counts from there: a reply at
    // uptime 500 with 3600 s to live gives the deadline 4100. Later changes of the wall clock do
    // not move that deadline.
    const double arrived = uptime_->uptime();
    const double now = wallSeconds(*clock_);
    AuthSession session =
        decodeWireSession(Json::parse(response.body, nullptr, false), dateFromUnixSeconds(now));
    // The server's own expires_at is on the server's clock; what is kept is the expiry on this
    // machine's clock, so that after a restart the time left reads right however far off the
    // clock is.
    const double lifetime = session.expiresIn;
    session.expiresAt = now + lifetime;
    return Held{.session = std::move(session), .deadline = arrived + lifetime};
}

void AuthClient::keep(const Held& held) {
    // Held across the write and the change in memory, so two threads keeping different sessions
    // cannot leave one on disk and the other in memory. Listeners are not told here; each caller
    // sends the event that fits.
    std::lock_guard storageLock(storageMutex_);
    try {
        storage_->store(config_.sessionStorageKey,
                        toBytes(encodeStoredSession(held.session).dump()));
    } catch (const std::exception&) {
        // The session stays valid for this process; only the next launch will not find it.
    }
    std::lock_guard lock(mutex_);
    loaded_ = true;
    session_ = held;
    verified_ = true;
}

// The token is compared because the session may have been replaced while the request ran; success
// with an old token says nothing about the new one.
void AuthClient::markVerified(const std::string& accessToken) {
    std::lock_guard lock(mutex_);
    if (session_ && session_->session.accessToken == accessToken) {
        verified_ = true;
    }
}

// Drops the session only if it still has this access token. Of several threads that try to end the
// same session just one gets true, so signedOut is announced once.
bool AuthClient::dropIfCurrent(const std::string& accessToken) {
    std::lock_guard storageLock(storageMutex_);
    {
        std::lock_guard lock(mutex_);
        // Stays set even when the removal below fails, so this process does not read the leftover
        // record back in.
        loaded_ = true;
        if (!session_ || session_->session.accessToken != accessToken) {
            return false;
        }
        session_.reset();
        verified_ = false;
    }
    try {
        storage_->remove(config_.sessionStorageKey);
    } catch (const std::exception&) {
        // Gone from memory all the same; the stored copy will fail its next refresh.
    }
    return true;
}

void AuthClient::endSession(const std::string& accessToken) {
    if (dropIfCurrent(accessToken)) {
        notifyListeners({AuthChangeEvent::signedOut, std::nullopt});
    }
    throw AuthSessionMissingError();
}

AuthSession AuthClient::setSession(const std::string& accessToken,
                                   const std::string& refreshToken) {
    if (accessToken.empty() || refreshToken.empty()) {
        throw AuthSessionMissingError();
    }
    if (!isAccessTokenText(accessToken) || !isRefreshTokenText(refreshToken)) {
        throw AuthLocalError(AuthLocalError::Kind::malformedJwt);
    }
    const double now = wallSeconds(*clock_);
    // Time left by the token's own claims. Its lifetime (exp - iat) caps it, so a clock running
    // behind cannot stretch it; a clock running ahead makes it read as expired, which costs one
    // refresh.
    std::optional<double> left;
    if (const auto expiry = jwtExpiry(accessToken)) {
        left = *expiry - now;
        if (const auto issued = jwtIssuedAt(accessToken)) {
            // For a token issued at 6400 that expires at 10000, a clock reading 5000 gives 5000 s
            // left, capped to 3600. A clock reading 10100 gives -100, and a token without an
            // expiry gives no value; both go to the refresh.
            left = std::min(*left, *expiry - *issued);
        }
    }
    Held held;
    if (!left || *left <= 0) {
        held = requestRefresh(refreshToken);
    } else {
        // Read before the request, so the time the request takes counts against the token.
        const double sent = uptime_->uptime();
        try {
            // The request does two things: it shows that the backend accepts the token, and it
            // fetches the user, which the caller did not supply.
            const HttpResponse response = authRequest("GET", "/user", accessToken, std::nullopt);
            held = Held{.session =
                            AuthSession{
                                .accessToken = accessToken,
                                .tokenType = "bearer",
                                .expiresIn = *left,
                                .expiresAt = now + *left,
                                .refreshToken = refreshToken,
                                .user = decodeWireUser(Json::parse(response.body, nullptr, false)),
                            },
                        .deadline = sent + *left};
        } catch (const AuthApiError& error) {
            // Expired after all (the clock is behind the server's): the refresh token decides.
            if (!isRejectedJwtCode(error.code)) {
                throw;
            }
            held = requestRefresh(refreshToken);
        }
    }
    // Reached only once the backend has accepted one of the two tokens. After an earlier failure
    // the session held before is untouched.
    keep(held);
    notifyListeners({AuthChangeEvent::signedIn, held.session});
    return held.session;
}

void AuthClient::signOut() {
    std::string accessToken;
    std::string refreshToken;
    try {
        // Asking through session() renews a token that is about to expire, so that the logout
        // request below goes out with a usable one.
        const AuthSession current = session();
        accessToken = current.accessToken;
        refreshToken = current.refreshToken;
    } catch (const AuthSessionMissingError&) {
        return;
    } catch (const std::exception&) {
        // The refresh failed; the held token may still end the other sessions.
        auto held = loadedSession();
        if (!held) {
            return;
        }
        accessToken = held->session.accessToken;
        refreshToken = held->session.refreshToken;
    }
    // The local sign-out comes before the request, so it holds even if the backend cannot be
    // reached and the call ends in an exception.
    if (dropIfCurrent(accessToken)) {
        notifyListeners({AuthChangeEvent::signedOut, std::nullopt});
    }
    auto logout = [this](const std::string& token) {
        authRequest("POST", "/logout?scope=global", token, std::nullopt);
    };
    try {
        logout(accessToken);
    } catch (const AuthApiError& error) {
        if (isRejectedJwtCode(error.code)) {
            // The token expired on the way; a fresh one still ends the sessions elsewhere.
            try {
                // The session is no longer held, so refreshShared would only report it missing.
                // The fresh tokens are used for this one request and not kept.
                logout(requestRefresh(refreshToken).session.accessToken);
            } catch (const std::exception&) {
                // Signed out here; the other devices end at their next refresh.
            }
            return;
        }
        // With these statuses the sign-out counts as done. Others, such as 500, are thrown to tell
        // the caller that the sessions elsewhere may still be running.
        if (error.status != 401 && error.status != 403 && error.status != 404) {
            throw;
        }
    }
}

// Runs a call with the current access token and repeats it at most once, after a bad_jwt reply. A
// second rejection is thrown, so a backend that refuses fresh tokens cannot cause a loop. A
// session-gone code ends the session here and surfaces as AuthSessionMissingError.
template <class Result, class Call>
Result AuthClient::withAccessToken(Call&& call) {
    AuthSession current = session();
    for (bool retried = false;; retried = true) {
        try {
            Result result = call(current.accessToken);
            markVerified(current.accessToken);
            return result;
        } catch (const AuthApiError& error) {
            if (isSessionGoneCode(error.code)) {
                endSession(current.accessToken);
            }
            if (retried || !isRejectedJwtCode(error.code)) {
                throw;
            }
        }
        current = refreshAfterRejection(current.accessToken);
    }
}

AuthUser AuthClient::user() {
    return withAccessToken<AuthUser>([this](const std::string& token) {
        const HttpResponse response = authRequest("GET", "/user", token, std::nullopt);
        return decodeWireUser(Json::parse(response.body, nullptr, false));
    });
}

AuthUser AuthClient::updateUserData(const Json& data) {
    const AuthUser updated = withAccessToken<AuthUser>([this, &data](const std::string& token) {
        const HttpResponse response = authRequest("PUT", "/user", token, Json{{"data", data}});
        return decodeWireUser(Json::parse(response.body, nullptr, false));
    });
    std::optional<Held> current;
    {
        // A refresh may have replaced the tokens meanwhile: put the user into what is held now,
        // and into nothing once the session has ended.
        std::lock_guard lock(mutex_);
        if (session_ && session_->session.user.id == updated.id) {
            current = *session_;
        }
    }
    if (!current) {
        return updated;
    }
    // Only the user changes in the copy; tokens and deadline go back as they were. keep takes both
    // locks itself, so mutex_ has to be released before it is called.
    current->session.user = updated;
    keep(*current);
    notifyListeners({AuthChangeEvent::userUpdated, current->session});
    return updated;
}

void AuthClient::verifySession() {
    auto current = loadedSession();
    if (!current) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (verified_) {
            return;
        }
    }
    // Either branch marks the session verified when it succeeds: the refresh through keep, the
    // user request through markVerified. If the backend reports the session gone, it has been
    // dropped and announced before the exception arrives here, so nothing is lost by swallowing
    // it.
    try {
        if (secondsLeft(*current) < kSessionExpiryMargin) {
            refreshShared(current->session.refreshToken);
        } else {
            user();
        }
    } catch (const std::exception&) {
        // Offline, or the backend is busy: the session stays and is checked again later.
    }
}

Subscription AuthClient::onAuthStateChange(Listener listener) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextListenerId_++;
        listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
    }
    // Goes through the same queue as other events but carries the new id, so listeners registered
    // earlier do not hear it. heldSession may read storage on this thread.
    notifyListeners({AuthChangeEvent::initialSession, heldSession(), id});
    std::weak_ptr<AuthClient> weak = weak_from_this();
    // The subscription holds the client weakly: it neither keeps it alive nor fails when it
    // outlives it.
    return Subscription([weak, id] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->listeners_.erase(id);
        }
    });
}

void AuthClient::startAutoRefresh(MainScheduling& mainLoop, std::weak_ptr<WorkExecuting> worker) {
    std::weak_ptr<AuthClient> weak = weak_from_this();
    auto timer = mainLoop.scheduleRepeating(MainScheduling::Duration{kAutoRefreshInterval},
                                            [weak, worker = std::move(worker)] {
                                                if (auto self = weak.lock()) {
                                                    self->checkAutoRefresh(worker);
                                                }
                                            });
    std::lock_guard lock(mutex_);
    autoRefreshTimer_ = std::move(timer);
}

void AuthClient::stopAutoRefresh() {
    std::unique_ptr<ScheduledTimer> timer;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock and invalidated after it, so mutex_ is not held while the
        // timer's code runs. A second call finds no timer and does nothing.
        timer = std::move(autoRefreshTimer_);
    }
    if (timer) {
        timer->invalidate();
    }
}

// The cheap test made at each timer tick, from memory alone. A verified session with 120 s or more
// left needs no work, so most of a token's life passes without a job for the worker.
bool AuthClient::autoRefreshMayAct() {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        return true;  // reading the stored session is the worker's part
    }
    if (!session_) {
        return false;
    }
    return !verified_ || secondsLeft(*session_) < kAutoRefreshLead;
}

void AuthClient::checkAutoRefresh(const std::weak_ptr<WorkExecuting>& worker) {
    const auto executor = worker.lock();
    if (!executor || !autoRefreshMayAct()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (autoRefreshPosted_) {
            return;  // the last one has not ended: one at a time, as a timer of its own would
        }
        autoRefreshPosted_ = true;
    }
    std::weak_ptr<AuthClient> weak = weak_from_this();
    const WorkHandle posted = executor->post([weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Clears the flag however the tick ends, even by an exception. It is declared after self,
        // so it is destroyed first, while the client is still held.
        struct Done {
            AuthClient& client;
            ~Done() {
                std::lock_guard lock(client.mutex_);
                client.autoRefreshPosted_ = false;
            }
        } done{*self};
        self->autoRefreshTick();
    });
    // A job that was refused will not run and so cannot clear the flag. Left set, it would make
    // every later check return early and stop the automatic refresh.
    if (posted.isCancelled()) {
        std::lock_guard lock(mutex_);
        autoRefreshPosted_ = false;
    }
}

void AuthClient::autoRefreshTick() {
    auto current = loadedSession();
    if (!current) {
        return;
    }
    if (secondsLeft(*current) < kAutoRefreshLead) {
        try {
            refreshShared(current->session.refreshToken);
        } catch (const std::exception&) {
            // Offline or the backend is busy: the session stays and the next tick tries again.
        }
        // No verification is needed after this: a successful refresh has marked the session
        // verified, and a failed one leaves it to the next tick.
        return;
    }
    verifySession();
}

HttpResponse AuthClient::authRequest(const std::string& method, const std::string& pathAndQuery,
                                     const std::optional<std::string>& bearer,
                                     const std::optional<Json>& body,
                                     std::optional<std::chrono::milliseconds> timeout) {
    HttpRequest request{.method = method, .url = config_.authUrl() + pathAndQuery};
    if (timeout) {
        request.timeout = *timeout;
    }
    request.headers = clientHeaders(config_);
    setHeader(request.headers, "X-Supabase-Api-Version", std::string(kApiVersion));
    if (bearer) {
        setHeader(request.headers, "Authorization", "Bearer " + *bearer);
    }
    setHeader(request.headers, "Accept", "application/json");
    if (body) {
        setHeader(request.headers, "Content-Type", "application/json;charset=UTF-8");
        request.body = body->dump();
    }
    HttpResponse response = transport_->send(request);
    // Comes before any parsing of the body, both the error parsing just below and the decoding
    // done by the callers.
    checkReplyNesting(response.body);
    if (!isSuccess(response.status)) {
        std::rethrow_exception(authErrorFromResponse(response));
    }
    return response;
}

// Queues the event and, unless another thread is already delivering, hands out the queue until it
// is empty. Listeners thus run on whichever thread is delivering, and a caller may return before
// its own event has arrived. An event raised from inside a listener is queued too, and follows
// once the current one has gone to all its receivers.
void AuthClient::notifyListeners(Event event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        if (delivering_) {
            // The thread already delivering will hand this one on, in order, after its own.
            return;
        }
        delivering_ = true;
    }
    for (;;) {
        Event next;
        std::vector<std::shared_ptr<Listener>> receivers;
        {
            std::lock_guard lock(mutex_);
            if (events_.empty()) {
                // Cleared under the same lock that finds the queue empty. An event added at that
                // moment is either still seen by this loop or finds delivering_ false and is
                // delivered by its own thread.
                delivering_ = false;
                return;
            }
            next = std::move(events_.front());
            events_.pop_front();
            for (const auto& [id, listener] : listeners_) {
                if (next.onlyListener == 0 || next.onlyListener == id) {
                    // The shared pointers keep each callback alive while it runs without the lock,
                    // even if it unsubscribes itself. A listener removed after this copy may still
                    // get this one event.
                    receivers.push_back(listener);
                }
            }
        }
        for (const auto& receiver : receivers) {
            try {
                (*receiver)(next.event, next.session);
            } catch (...) {
                // A failing listener must not keep the others, or later changes, from arriving.
            }
        }
    }
}

}  // namespace quorvel
