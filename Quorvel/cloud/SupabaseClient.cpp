/*
 * Sends REST requests and edge-function calls with the signed-in user's token, or with the
 * publishable key while signed out. rest and invokeFunction each build a request, pass it to
 * sendAuthorized with their own test for a refused token, and turn the final status into a
 * returned reply or a typed exception. sendAuthorized repeats a refused request at most once,
 * after a refresh. makeSupabaseClient gives a client only when both configuration values are
 * present and accepted.
 */
#include "cloud/SupabaseClient.h"

#include <nlohmann/json.hpp>

#include "cloud/BackendError.h"
#include "cloud/ClientInfo.h"
#include "cloud/ReplyLimits.h"

namespace quorvel {

namespace {

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

/// PostgREST's answer to a JWT it does not accept (PGRST301; newer servers say PGRST303 for
/// claims such as an expiry): a refreshed token may pass.
bool isRefusedJwt(const HttpResponse& response) {
    // A 403 never leads to a refresh, whatever its body says.
    if (response.status != 401) {
        return false;
    }
    // The last argument turns parse exceptions off: a body that is not JSON gives a discarded
    // value, which is not an object, so the reply counts as not refused.
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_object()) {
        return false;
    }
    const auto code = body.find("code");
    if (code != body.end() && code->is_string() && (*code == "PGRST301" || *code == "PGRST303")) {
        return true;
    }
    // Without either code the wording decides, by a case-sensitive search. The is_string test must
    // come before get_ref, which throws on another type.
    const auto message = body.find("message");
    return message != body.end() && message->is_string() &&
           message->get_ref<const std::string&>().find("JWT expired") != std::string::npos;
}

// Reads the body as PostgREST's error object and falls back to the bare status, so an HTML page
// sent with a 502 ends as HttpError(502).
[[noreturn]] void throwRestError(const HttpResponse& response) {
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_object()) {
        auto message = body.find("message");
        if (message != body.end() && message->is_string()) {
            // An absent or non-text field, such as a null "hint", becomes none instead of a type
            // error.
            auto text = [&](const char* key) -> std::optional<std::string> {
                auto it = body.find(key);
                if (it != body.end() && it->is_string()) {
                    return it->get<std::string>();
                }
                return std::nullopt;
            };
            throw PostgrestError(text("code"), message->get<std::string>(), text("details"),
                                 text("hint"), response.status);
        }
    }
    throw HttpError(response.status);
}

}  // namespace

// auth_ is built from the members config_ and transport_, since the parameters have been moved
// from by then. This relies on the class declaring both members before auth_.
SupabaseClient::SupabaseClient(BackendConfig config, std::shared_ptr<HttpTransport> transport,
                               std::shared_ptr<AuthLocalStorage> storage,
                               std::shared_ptr<ClockProviding> clock, AuthClientOptions authOptions)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      auth_(std::make_shared<AuthClient>(config_, transport_, std::move(storage), std::move(clock),
                                         std::move(authOptions))) {}

std::optional<std::string> SupabaseClient::accessToken() {
    if (!auth_->hasSession()) {
        return std::nullopt;
    }
    return auth_->session().accessToken;
}

HttpResponse SupabaseClient::sendAuthorized(
    HttpRequest request, const std::function<bool(const HttpResponse&)>& refused) {
    // Kept for the whole call: it decides whether a refusal may be retried, and it tells
    // refreshAfterRejection which token was turned down.
    const std::optional<std::string> token = accessToken();
    setHeader(request.headers, "Authorization", "Bearer " + token.value_or(config_.publishableKey));
    HttpResponse response = transport_->send(request);
    // Must come before `refused`, which may parse the body; the second reply gets the same check
    // before the caller parses it.
    checkReplyNesting(response.body);
    // Signed out there is no token to refresh, so a refusal goes back to the caller as it is.
    if (token && refused(response)) {
        // Expired on the server's clock before it did on ours: once more with a fresh token.
        const AuthSession fresh = auth_->refreshAfterRejection(*token);
        setHeader(request.headers, "Authorization", "Bearer " + fresh.accessToken);
        // This reply is not tested for refusal again, which limits a call to two sends.
        response = transport_->send(request);
        checkReplyNesting(response.body);
    }
    return response;
}

HttpResponse SupabaseClient::rest(const std::string& method, const RestQuery& query,
                                  const std::optional<std::string>& body,
                                  const std::optional<std::string>& prefer) {
    std::string url = config_.restUrl() + "/" + query.table();
    // An empty query adds nothing, not even the "?".
    if (const std::string items = query.queryString(); !items.empty()) {
        url += "?" + items;
    }
    HttpRequest request{.method = method, .url = std::move(url)};
    request.headers = clientHeaders(config_);
    setHeader(request.headers, "Accept", "application/json");
    setHeader(request.headers, "Content-Type", "application/json");
    if (prefer) {
        setHeader(request.headers, "Prefer", *prefer);
    }
    request.body = body;
    HttpResponse response = sendAuthorized(std::move(request), isRefusedJwt);
    // Judged only after the possible retry: a refused 401 followed by a 200 returns normally,
    // while two in a row throw.
    if (!isSuccess(response.status)) {
        throwRestError(response);
    }
    return response;
}

HttpResponse SupabaseClient::invokeFunction(const std::string& name,
                                            const std::optional<std::string>& body) {
    HttpRequest request{.method = "POST", .url = config_.functionsUrl() + "/" + name};
    request.headers = clientHeaders(config_);
    if (body) {
        setHeader(request.headers, "Content-Type", "application/json");
        request.body = body;
    }
    // Unlike rest, this does not look at the body. A 401 that carries the relay's header causes no
    // refresh and goes on to the checks below.
    HttpResponse response = sendAuthorized(std::move(request), [](const HttpResponse& reply) {
        return reply.status == 401 && !reply.header("x-relay-error");
    });
    // Comes before the status check, so a marked reply fails even with status 200. A header value
    // other than "true" leaves the decision to the status.
    if (const std::string* relay = response.header("x-relay-error"); relay && *relay == "true") {
        throw FunctionsRelayError();
    }
    if (!isSuccess(response.status)) {
        throw FunctionsHttpError(response.status);
    }
    return response;
}

std::shared_ptr<SupabaseClient> makeSupabaseClient(const ConfigLookup& lookup,
                                                   std::shared_ptr<AuthLocalStorage> storage,
                                                   std::shared_ptr<HttpTransport> transport,
                                                   std::shared_ptr<ClockProviding> clock,
                                                   AuthClientOptions authOptions) {
    const auto url = lookup("SUPABASE_URL");
    if (!url) {
        return nullptr;
    }
    const auto key = lookup("SUPABASE_PUBLISHABLE_KEY");
    if (!key) {
        return nullptr;
    }
    auto config = BackendConfig::make(*url, *key);
    if (!config) {
        return nullptr;
    }
    // The constructor takes transport before storage, the reverse of this function's own parameter
    // order.
    return std::make_shared<SupabaseClient>(std::move(*config), std::move(transport),
                                            std::move(storage), std::move(clock),
                                            std::move(authOptions));
}

}  // namespace quorvel
