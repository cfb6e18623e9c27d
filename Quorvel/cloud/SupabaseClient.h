#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/AuthClient.h"
#include "cloud/AuthLocalStorage.h"
#include "cloud/BackendConfig.h"
#include "cloud/HttpTransport.h"
#include "cloud/RestQuery.h"
#include "core/ports/ClockProviding.h"

namespace quorvel {

/// The backend client: the authentication client, the REST table client and the edge-function
/// client over one transport. One per process, shared by reference.
///
/// Threads: any worker thread; calls block on the network. No state of its own beyond the
/// authentication client's.
class SupabaseClient {
  public:
    SupabaseClient(BackendConfig config, std::shared_ptr<HttpTransport> transport,
                   std::shared_ptr<AuthLocalStorage> storage, std::shared_ptr<ClockProviding> clock,
                   AuthClientOptions authOptions = {});

    const BackendConfig& config() const { return config_; }
    AuthClient& auth() { return *auth_; }

    /// One PostgREST request. A reply outside 200–299 throws PostgrestError when its body is a
    /// JSON object with a text "message", HttpError otherwise; no reply throws NetworkError. An
    /// access token refused as expired (PGRST301, PGRST303) is refreshed and the request sent
    /// once more. A body beyond the reply limits throws OversizedReplyError.
    HttpResponse rest(const std::string& method, const RestQuery& query,
                      const std::optional<std::string>& body = std::nullopt,
                      const std::optional<std::string>& prefer = std::nullopt);

    /// POSTs to an edge function. Throws FunctionsRelayError when the relay marks the reply
    /// failed, FunctionsHttpError for a status outside 200–299, NetworkError without a reply.
    /// A 401 while signed in is met with one refresh and one more attempt.
    HttpResponse invokeFunction(const std::string& name,
                                const std::optional<std::string>& body = std::nullopt);

  private:
    /// "Bearer <access token>" while signed in (refreshed first when expiring), the publishable
    /// key while signed out. While signed in, a session that cannot be had fails the request: the
    /// key would read as an empty table and let a sync clear the local data.
    /// The access token while signed in (refreshed first when expiring); none while signed out.
    std::optional<std::string> accessToken();
    /// Sends `request` with the current authorization. When `refused` says the reply turned the
    /// access token down, refreshes it once and sends again.
    HttpResponse sendAuthorized(HttpRequest request,
                                const std::function<bool(const HttpResponse&)>& refused);

    const BackendConfig config_;
    const std::shared_ptr<HttpTransport> transport_;
    const std::shared_ptr<AuthClient> auth_;
};

/// Looks up one build configuration value ("SUPABASE_URL", "SUPABASE_PUBLISHABLE_KEY"); none
/// when absent, empty or a placeholder.
using ConfigLookup = std::function<std::optional<std::string>(std::string_view key)>;

/// The backend client of the build's configuration, or none when a key is absent or the address
/// does not parse. Called once by the container, which keeps the result (also its absence).
std::shared_ptr<SupabaseClient> makeSupabaseClient(const ConfigLookup& lookup,
                                                   std::shared_ptr<AuthLocalStorage> storage,
                                                   std::shared_ptr<HttpTransport> transport,
                                                   std::shared_ptr<ClockProviding> clock,
                                                   AuthClientOptions authOptions = {});

}  // namespace quorvel
