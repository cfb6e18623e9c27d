#pragma once

#include "support/TestBackend.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel::test {

/// Plain HTTP calls to the test backend as the app makes them: the key on every request, a
/// user's token when given. For the backend's own tests.
/// Thread contract: any thread; each call blocks on one request over a fresh connection.
class BackendApi {
  public:
    explicit BackendApi(const TestBackend& backend) : backend_(backend) {}

    struct Reply {
        int status = 0;
        std::string body;
        httplib::Headers headers;
        /// Nothing when the connection failed.
        std::optional<httplib::Error> error;

        nlohmann::json json() const { return nlohmann::json::parse(body); }
        bool hasValidJson() const { return nlohmann::json::accept(body); }
    };

    Reply send(const std::string& method, const std::string& target,
               const std::optional<std::string>& token, const std::string& body = {},
               httplib::Headers headers = {}) const {
        httplib::Client client(backend_.host(), backend_.port());
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        // The target goes out exactly as given, as the app's percent-encoding left it.
        client.set_url_encode(false);
        headers.emplace("apikey", backend_.publishableKey());
        headers.emplace("Authorization", "Bearer " + token.value_or(backend_.publishableKey()));
        const std::string type = "application/json";
        httplib::Result result(nullptr, httplib::Error::Unknown);
        if (method == "GET") {
            result = client.Get(target, headers);
        } else if (method == "POST") {
            result = client.Post(target, headers, body, type);
        } else if (method == "PUT") {
            result = client.Put(target, headers, body, type);
        } else if (method == "PATCH") {
            result = client.Patch(target, headers, body, type);
        } else {
            result = client.Delete(target, headers);
        }
        if (!result) {
            return Reply{.status = 0, .body = {}, .headers = {}, .error = result.error()};
        }
        return Reply{.status = result->status,
                     .body = result->body,
                     .headers = result->headers,
                     .error = std::nullopt};
    }

    Reply get(const std::string& target, const std::optional<std::string>& token) const {
        return send("GET", target, token);
    }

  private:
    const TestBackend& backend_;
};

}  // namespace quorvel::test
