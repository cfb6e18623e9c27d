#include "AuthClient.h"

#include <array>
#include <cmath>
#include <string_view>

#include "BackendError.h"
#include "ClientInfo.h"

namespace quorvel {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kApiVersion = "2024-01-01";
constexpr double kAutoRefreshInterval = 30.0;
constexpr int kAutoRefreshThresholdTicks = 3;

std::vector<std::uint8_t> toBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

}  // namespace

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

std::exception_ptr authErrorFromResponse(const HttpResponse& response) {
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
        const char* codeKey = version && *version >= kApiVersion ? "code" : "error_code";
        if (auto it = body.find(codeKey); it != body.end() && it->is_string()) {
            code = it->get<std::string>();
        }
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
                       std::shared_ptr<ClockProviding> clock)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      storage_(std::move(storage)),
      clock_(std::move(clock)) {}

AuthClient::~AuthClient() {
    stopAutoRefresh();
}

std::optional<AuthSession> AuthClient::loadedSession() {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) {
            return session_;
        }
    }
    std::lock_guard storageLock(storageMutex_);
    std::optional<AuthSession> stored;
    if (auto bytes = storage_->retrieve(config_.sessionStorageKey)) {
        const Json json = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
        try {
            stored = decodeStoredSession(json);
        } catch (const std::exception&) {
            // An unreadable record is no session; the next sign-in replaces it.
        }
    }
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        loaded_ = true;
        session_ = std::move(stored);
    }
    return session_;
}

bool AuthClient::hasSession() {
    return loadedSession().has_value();
}

AuthSession AuthClient::session() {
    auto current = loadedSession();
    if (!current) {
        throw AuthSessionMissingError();
    }
    if (!current->isExpired(clock_->now())) {
        return *current;
    }
    return refreshShared(current->refreshToken);
}

AuthSession AuthClient::refreshSession() {
    auto current = loadedSession();
    if (!current) {
        throw AuthSessionMissingError();
    }
    return refreshShared(current->refreshToken);
}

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
        } else if (session_->refreshToken != seenRefreshToken) {
            // Someone rotated the tokens since the caller looked: their result is fresh, and the
            // old token must not be spent a second time.
            return *session_;
        } else {
            token = session_->refreshToken;
            shared = promise.get_future().share();
            refreshInFlight_ = shared;
        }
    }
    if (!token.empty()) {
        try {
            AuthSession fresh = requestRefresh(token);
            keep(fresh);
            promise.set_value(fresh);
            {
                std::lock_guard lock(mutex_);
                refreshInFlight_.reset();
            }
            notifyListeners({AuthChangeEvent::tokenRefreshed, fresh});
        } catch (...) {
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
            if (session_ && session_->refreshToken == seenRefreshToken) {
                accessToken = session_->accessToken;
            }
        }
        if (accessToken.empty()) {
            throw AuthSessionMissingError();
        }
        endSession(accessToken);
    }
}

AuthSession AuthClient::requestRefresh(const std::string& refreshToken) {
    const HttpResponse response = authRequest("POST", "/token?grant_type=refresh_token",
                                              std::nullopt, Json{{"refresh_token", refreshToken}});
    const Json body = Json::parse(response.body, nullptr, false);
    return decodeWireSession(body, clock_->now());
}

void AuthClient::keep(const AuthSession& session) {
    std::lock_guard storageLock(storageMutex_);
    try {
        storage_->store(config_.sessionStorageKey, toBytes(encodeStoredSession(session).dump()));
    } catch (const std::exception&) {
        // The session stays valid for this process; only the next launch will not find it.
    }
    std::lock_guard lock(mutex_);
    loaded_ = true;
    session_ = session;
}

bool AuthClient::dropIfCurrent(const std::string& accessToken) {
    std::lock_guard storageLock(storageMutex_);
    {
        std::lock_guard lock(mutex_);
        loaded_ = true;
        if (!session_ || session_->accessToken != accessToken) {
            return false;
        }
        session_.reset();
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
    const double now = clock_->now().time_since_epoch().count();
    const auto expiry = jwtExpiry(accessToken);
    AuthSession session;
    if (!expiry || *expiry <= now) {
        session = requestRefresh(refreshToken);
    } else {
        const HttpResponse response = authRequest("GET", "/user", accessToken, std::nullopt);
        session = AuthSession{
            .accessToken = accessToken,
            .tokenType = "bearer",
            .expiresIn = *expiry - now,
            .expiresAt = *expiry,
            .refreshToken = refreshToken,
            .user = decodeWireUser(Json::parse(response.body, nullptr, false)),
        };
    }
    keep(session);
    notifyListeners({AuthChangeEvent::signedIn, session});
    return session;
}

void AuthClient::signOut() {
    std::string accessToken;
    try {
        accessToken = session().accessToken;
    } catch (const AuthSessionMissingError&) {
        return;
    } catch (const std::exception&) {
        // The refresh failed; the held token may still end the other sessions.
        auto held = loadedSession();
        if (!held) {
            return;
        }
        accessToken = held->accessToken;
    }
    if (dropIfCurrent(accessToken)) {
        notifyListeners({AuthChangeEvent::signedOut, std::nullopt});
    }
    try {
        authRequest("POST", "/logout?scope=global", accessToken, std::nullopt);
    } catch (const AuthApiError& error) {
        if (error.status != 401 && error.status != 403 && error.status != 404) {
            throw;
        }
    }
}

AuthUser AuthClient::user() {
    const AuthSession current = session();
    try {
        const HttpResponse response =
            authRequest("GET", "/user", current.accessToken, std::nullopt);
        return decodeWireUser(Json::parse(response.body, nullptr, false));
    } catch (const AuthApiError& error) {
        if (isSessionGoneCode(error.code)) {
            endSession(current.accessToken);
        }
        throw;
    }
}

AuthUser AuthClient::updateUserData(const Json& data) {
    AuthSession current = session();
    AuthUser updated;
    try {
        const HttpResponse response =
            authRequest("PUT", "/user", current.accessToken, Json{{"data", data}});
        updated = decodeWireUser(Json::parse(response.body, nullptr, false));
    } catch (const AuthApiError& error) {
        if (isSessionGoneCode(error.code)) {
            endSession(current.accessToken);
        }
        throw;
    }
    {
        // A refresh may have replaced the tokens meanwhile: put the user into what is held now.
        std::lock_guard lock(mutex_);
        if (session_ && session_->user.id == updated.id) {
            current = *session_;
        }
    }
    current.user = updated;
    keep(current);
    notifyListeners({AuthChangeEvent::userUpdated, current});
    return updated;
}

Subscription AuthClient::onAuthStateChange(Listener listener) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextListenerId_++;
        listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
    }
    std::optional<AuthSession> initial;
    try {
        initial = session();
    } catch (const std::exception&) {
        // Absent or not refreshable now: reported as no session; a later refresh reports it.
    }
    notifyListeners({AuthChangeEvent::initialSession, std::move(initial), id});
    std::weak_ptr<AuthClient> weak = weak_from_this();
    return Subscription([weak, id] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->listeners_.erase(id);
        }
    });
}

void AuthClient::startAutoRefresh(BackgroundScheduling& scheduler) {
    std::weak_ptr<AuthClient> weak = weak_from_this();
    auto timer =
        scheduler.scheduleRepeating(BackgroundScheduling::Duration{kAutoRefreshInterval}, [weak] {
            if (auto self = weak.lock()) {
                self->autoRefreshTick();
            }
        });
    std::lock_guard lock(mutex_);
    autoRefreshTimer_ = std::move(timer);
}

void AuthClient::stopAutoRefresh() {
    std::unique_ptr<ScheduledTimer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(autoRefreshTimer_);
    }
    if (timer) {
        timer->invalidate();
    }
}

void AuthClient::autoRefreshTick() {
    auto current = loadedSession();
    if (!current) {
        return;
    }
    const double remaining = current->expiresAt - clock_->now().time_since_epoch().count();
    if (std::floor(remaining / kAutoRefreshInterval) > kAutoRefreshThresholdTicks) {
        return;
    }
    try {
        refreshShared(current->refreshToken);
    } catch (const std::exception&) {
        // Offline or the backend is busy: the session stays and the next tick tries again.
    }
}

HttpResponse AuthClient::authRequest(const std::string& method, const std::string& pathAndQuery,
                                     const std::optional<std::string>& bearer,
                                     const std::optional<Json>& body) {
    HttpRequest request{.method = method, .url = config_.authUrl() + pathAndQuery};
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
    if (!isSuccess(response.status)) {
        std::rethrow_exception(authErrorFromResponse(response));
    }
    return response;
}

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
                delivering_ = false;
                return;
            }
            next = std::move(events_.front());
            events_.pop_front();
            for (const auto& [id, listener] : listeners_) {
                if (next.onlyListener == 0 || next.onlyListener == id) {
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
