#include "SupabaseClient.h"

#include <nlohmann/json.hpp>

#include "BackendError.h"
#include "ClientInfo.h"

namespace quorvel {

namespace {

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

[[noreturn]] void throwRestError(const HttpResponse& response) {
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_object()) {
        auto message = body.find("message");
        if (message != body.end() && message->is_string()) {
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

SupabaseClient::SupabaseClient(BackendConfig config, std::shared_ptr<HttpTransport> transport,
                               std::shared_ptr<AuthLocalStorage> storage,
                               std::shared_ptr<ClockProviding> clock)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      auth_(std::make_shared<AuthClient>(config_, transport_, std::move(storage),
                                         std::move(clock))) {}

std::string SupabaseClient::authorization() {
    if (!auth_->hasSession()) {
        return "Bearer " + config_.publishableKey;
    }
    return "Bearer " + auth_->session().accessToken;
}

HttpRequest SupabaseClient::baseRequest(const std::string& method, std::string url) {
    HttpRequest request{.method = method, .url = std::move(url)};
    request.headers = clientHeaders(config_);
    setHeader(request.headers, "Authorization", authorization());
    return request;
}

HttpResponse SupabaseClient::rest(const std::string& method, const RestQuery& query,
                                  const std::optional<std::string>& body,
                                  const std::optional<std::string>& prefer) {
    std::string url = config_.restUrl() + "/" + query.table();
    if (const std::string items = query.queryString(); !items.empty()) {
        url += "?" + items;
    }
    HttpRequest request = baseRequest(method, std::move(url));
    setHeader(request.headers, "Accept", "application/json");
    setHeader(request.headers, "Content-Type", "application/json");
    if (prefer) {
        setHeader(request.headers, "Prefer", *prefer);
    }
    request.body = body;
    HttpResponse response = transport_->send(request);
    if (!isSuccess(response.status)) {
        throwRestError(response);
    }
    return response;
}

HttpResponse SupabaseClient::invokeFunction(const std::string& name,
                                            const std::optional<std::string>& body) {
    HttpRequest request = baseRequest("POST", config_.functionsUrl() + "/" + name);
    if (body) {
        setHeader(request.headers, "Content-Type", "application/json");
        request.body = body;
    }
    HttpResponse response = transport_->send(request);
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
                                                   std::shared_ptr<ClockProviding> clock) {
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
    return std::make_shared<SupabaseClient>(std::move(*config), std::move(transport),
                                            std::move(storage), std::move(clock));
}

}  // namespace quorvel
