#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "AuthLocalStorage.h"
#include "AuthSession.h"
#include "BackendConfig.h"
#include "BackgroundScheduling.h"
#include "HttpTransport.h"
#include "core/ClockProviding.h"
#include "core/CurrentValueSubject.h"

namespace quorvel {

enum class AuthChangeEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated };

/// The authentication API's client: holds the session (read once from the session store, then
/// kept in memory and written through), refreshes it, and reports every change.
///
/// Threads: every call may come from any worker thread and blocks on the network and the
/// session store; none may come from the main thread. One refresh at a time: concurrent callers
/// that need one share it, because refresh tokens rotate and a second use would revoke the
/// session. Listeners run on the thread that caused the change, outside every lock, in the order
/// of the changes; they must not wait for another thread's call into this client.
class AuthClient : public std::enable_shared_from_this<AuthClient> {
  public:
    using Listener =
        std::function<void(AuthChangeEvent event, const std::optional<AuthSession>& session)>;

    AuthClient(BackendConfig config, std::shared_ptr<HttpTransport> transport,
               std::shared_ptr<AuthLocalStorage> storage, std::shared_ptr<ClockProviding> clock);
    ~AuthClient();

    /// The current session, refreshed first when it expires within 30 s. Throws
    /// AuthSessionMissingError when there is none or the backend says it is gone (the session is
    /// then removed and signedOut reported once); network, 429 and 5xx failures keep the session.
    AuthSession session();
    /// Whether a session is held (no network).
    bool hasSession();

    /// Installs the session of a sign-in: an access token that has expired (or has no `exp`) is
    /// refreshed first, otherwise the user is fetched with it. Stores it and reports signedIn.
    AuthSession setSession(const std::string& accessToken, const std::string& refreshToken);
    /// Refreshes the held session now (shared with any refresh already on its way).
    AuthSession refreshSession();
    /// Ends the session on every device: removes it here and reports signedOut first, then tells
    /// the backend (whose 401, 403 and 404 are ignored). Without a session it does nothing.
    void signOut();
    /// The signed-in user as the backend has it now.
    AuthUser user();
    /// Merges `data` into the user's metadata; keeps and reports the returned user.
    AuthUser updateUserData(const nlohmann::json& data);

    /// Registers a listener. It first receives initialSession with the session as `session()`
    /// gives it (none when that fails), then every later change. Blocks for that first attempt.
    [[nodiscard]] Subscription onAuthStateChange(Listener listener);

    /// Checks the session every 30 s and refreshes it when it expires within about two minutes.
    void startAutoRefresh(BackgroundScheduling& scheduler);
    void stopAutoRefresh();
    /// One check of the auto-refresh; failures are left for the next check.
    void autoRefreshTick();

  private:
    struct Event {
        AuthChangeEvent event;
        std::optional<AuthSession> session;
        std::uint64_t onlyListener = 0;
    };

    std::optional<AuthSession> loadedSession();
    AuthSession refreshShared(const std::string& seenRefreshToken);
    AuthSession requestRefresh(const std::string& refreshToken);
    void keep(const AuthSession& session);
    /// Removes the session if it is still the one with this access token; true if it did.
    bool dropIfCurrent(const std::string& accessToken);
    [[noreturn]] void endSession(const std::string& accessToken);
    HttpResponse authRequest(const std::string& method, const std::string& pathAndQuery,
                             const std::optional<std::string>& bearer,
                             const std::optional<nlohmann::json>& body);
    void notifyListeners(Event event);

    const BackendConfig config_;
    const std::shared_ptr<HttpTransport> transport_;
    const std::shared_ptr<AuthLocalStorage> storage_;
    const std::shared_ptr<ClockProviding> clock_;

    std::mutex storageMutex_;  // taken before mutex_, never the other way round
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<AuthSession> session_;
    std::optional<std::shared_future<AuthSession>> refreshInFlight_;
    std::map<std::uint64_t, std::shared_ptr<Listener>> listeners_;
    std::uint64_t nextListenerId_ = 1;
    std::deque<Event> events_;
    bool delivering_ = false;
    std::unique_ptr<ScheduledTimer> autoRefreshTimer_;
};

/// The codes with which the backend says a session no longer exists.
bool isSessionGoneCode(const std::string& code);

/// The error a non-2xx reply of the authentication API stands for.
std::exception_ptr authErrorFromResponse(const HttpResponse& response);

}  // namespace quorvel
