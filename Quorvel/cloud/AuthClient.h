#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/AuthLocalStorage.h"
#include "cloud/AuthSession.h"
#include "cloud/BackendConfig.h"
#include "cloud/HttpTransport.h"
#include "cloud/Uptime.h"
#include "core/concurrency/CurrentValueSubject.h"
#include "core/concurrency/MainScheduling.h"
#include "core/concurrency/WorkExecuting.h"
#include "core/ports/ClockProviding.h"

namespace quorvel {

enum class AuthChangeEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated };

/// How a refresh that got no usable answer (no reply, 5xx, 429, an unreadable body) is tried
/// again: within seconds, because the backend hands out the successor of a re-sent refresh token
/// only inside a short reuse window after its first use (10 s on hosted projects). Later, the
/// same token counts as stolen and ends the session on every device.
struct RefreshRetryPolicy {
    /// The pauses before the second, third, … attempt.
    std::vector<std::chrono::milliseconds> delays{
        std::chrono::milliseconds{200}, std::chrono::milliseconds{400},
        std::chrono::milliseconds{800}, std::chrono::milliseconds{1600},
        std::chrono::milliseconds{3200}};
    /// No attempt starts later than this after the first one.
    std::chrono::milliseconds window{8000};
    /// Each attempt's time-out, so that one stalled attempt leaves room for another.
    std::chrono::milliseconds attemptTimeout{4000};
};

struct AuthClientOptions {
    /// The clock token lifetimes are measured on; none: the boot-time clock.
    std::shared_ptr<UptimeProviding> uptime{};
    RefreshRetryPolicy refreshRetry{};
};

/// The authentication API's client: holds the session (read once from the session store, then
/// kept in memory and written through), refreshes it, and reports every change.
///
/// A token's life is measured on the uptime clock from the moment its reply arrived, plus the
/// lifetime the reply names, never on the wall clock against the server's absolute expiry: a
/// machine whose clock is off by hours keeps working with one refresh per token lifetime. The
/// stored record keeps its form; its expiry is written on this machine's clock, which carries
/// the remaining life across a restart (a restored session is also checked with the server).
///
/// Threads: every call may come from any worker thread and blocks on the network and the
/// session store; none may come from the main thread, except starting and stopping the
/// auto-refresh, which take only a short lock. One refresh at a time: concurrent callers
/// that need one share it, because refresh tokens rotate and a second use would revoke the
/// session. Listeners run on the thread that caused the change, outside every lock, in the order
/// of the changes; they must not wait for another thread's call into this client.
class AuthClient : public std::enable_shared_from_this<AuthClient> {
  public:
    using Listener =
        std::function<void(AuthChangeEvent event, const std::optional<AuthSession>& session)>;

    AuthClient(BackendConfig config, std::shared_ptr<HttpTransport> transport,
               std::shared_ptr<AuthLocalStorage> storage, std::shared_ptr<ClockProviding> clock,
               AuthClientOptions options = {});
    ~AuthClient();

    /// The current session, refreshed first when it expires within 30 s. Throws
    /// AuthSessionMissingError when there is none or the backend says it is gone (the session is
    /// then removed and signedOut reported once); network, 429 and 5xx failures keep the session.
    AuthSession session();
    /// Whether a session is held (no network).
    bool hasSession();
    /// The session held now, as it is (no network).
    std::optional<AuthSession> heldSession();

    /// Installs the session of a sign-in: an access token that has expired (or has no `exp`, or
    /// is refused as an expired JWT) is refreshed first, otherwise the user is fetched with it.
    /// Stores it and reports signedIn. Tokens outside their alphabets throw AuthLocalError.
    AuthSession setSession(const std::string& accessToken, const std::string& refreshToken);
    /// Refreshes the held session now (shared with any refresh already on its way).
    AuthSession refreshSession();
    /// After the backend refused `accessToken` as expired or invalid: the session with a fresh
    /// token, refreshed once however many callers saw the refusal.
    AuthSession refreshAfterRejection(const std::string& accessToken);
    /// Ends the session on every device: removes it here and reports signedOut first, then tells
    /// the backend (whose 401, 403 and 404 are ignored). Without a session it does nothing.
    void signOut();
    /// The signed-in user as the backend has it now.
    AuthUser user();
    /// Merges `data` into the user's metadata; keeps and reports the returned user.
    AuthUser updateUserData(const nlohmann::json& data);
    /// Asks the backend whether a session read from the store still stands (a refresh when it is
    /// due, the user otherwise); does nothing for one confirmed since. A session the backend
    /// has ended is removed and signedOut reported; a failure on the way changes nothing.
    void verifySession();

    /// Registers a listener. It first receives initialSession with the session held now (none
    /// without one), then every later change. No network.
    [[nodiscard]] Subscription onAuthStateChange(Listener listener);

    /// Checks the session every 30 s: refreshes it when it expires within about two minutes,
    /// and confirms a restored one with the backend until that has worked once. The check runs
    /// on `mainLoop`'s timer and looks only at what is held in memory; only when there is
    /// something to do does it hand one `autoRefreshTick` to `worker` (never a second while one
    /// waits or runs), so a session that needs nothing wakes no thread of its own.
    void startAutoRefresh(MainScheduling& mainLoop, std::weak_ptr<WorkExecuting> worker);
    void stopAutoRefresh();
    /// One check of the auto-refresh; failures are left for the next check.
    void autoRefreshTick();

  private:
    struct Event {
        AuthChangeEvent event;
        std::optional<AuthSession> session;
        std::uint64_t onlyListener = 0;
    };
    /// A session with the uptime at which its access token expires.
    struct Held {
        AuthSession session;
        double deadline = 0;
    };

    std::optional<Held> loadedSession();
    double secondsLeft(const Held& held);
    /// Whether `autoRefreshTick` may have something to do; no I/O. Takes mutex_.
    bool autoRefreshMayAct();
    /// The timer's check: hands one tick to `worker` when it may act.
    void checkAutoRefresh(const std::weak_ptr<WorkExecuting>& worker);
    AuthSession refreshShared(const std::string& seenRefreshToken);
    /// One refresh, tried again within the reuse window when it gets no usable answer.
    Held requestRefresh(const std::string& refreshToken);
    Held requestRefreshOnce(const std::string& refreshToken);
    void keep(const Held& held);
    /// Notes that the backend accepted the session with this access token.
    void markVerified(const std::string& accessToken);
    /// Removes the session if it is still the one with this access token; true if it did.
    bool dropIfCurrent(const std::string& accessToken);
    [[noreturn]] void endSession(const std::string& accessToken);
    /// Runs `call` with the session's access token; a token refused as an invalid JWT is
    /// refreshed and the call made once more, and a session the backend says is gone is ended.
    template <class Result, class Call>
    Result withAccessToken(Call&& call);
    HttpResponse authRequest(const std::string& method, const std::string& pathAndQuery,
                             const std::optional<std::string>& bearer,
                             const std::optional<nlohmann::json>& body,
                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    void notifyListeners(Event event);

    const BackendConfig config_;
    const std::shared_ptr<HttpTransport> transport_;
    const std::shared_ptr<AuthLocalStorage> storage_;
    const std::shared_ptr<ClockProviding> clock_;
    const std::shared_ptr<UptimeProviding> uptime_;
    const RefreshRetryPolicy refreshRetry_;

    std::mutex storageMutex_;  // taken before mutex_, never the other way round
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<Held> session_;
    /// The backend has accepted the held session in this process (it was issued, refreshed
    /// or used here); false for one read from the store until it is checked.
    bool verified_ = false;
    std::optional<std::shared_future<AuthSession>> refreshInFlight_;
    std::map<std::uint64_t, std::shared_ptr<Listener>> listeners_;
    std::uint64_t nextListenerId_ = 1;
    std::deque<Event> events_;
    bool delivering_ = false;
    std::unique_ptr<ScheduledTimer> autoRefreshTimer_;
    /// A tick handed to the auto-refresh's worker has not ended yet.
    bool autoRefreshPosted_ = false;
};

/// The codes with which the backend says a session no longer exists.
bool isSessionGoneCode(const std::string& code);
/// The code with which the authentication API refuses an access token it cannot accept (expired,
/// or signed with a key it no longer has): a refreshed token may pass.
bool isRejectedJwtCode(const std::string& code);

/// The error a non-2xx reply of the authentication API stands for.
std::exception_ptr authErrorFromResponse(const HttpResponse& response);

}  // namespace quorvel
