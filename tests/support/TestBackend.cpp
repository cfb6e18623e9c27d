/*
 * Lets tests steer a shared backend process over HTTP: the address and key come from an env file,
 * and each control method turns its arguments into JSON or a query and hands them to one common
 * call. That call checks the status against the one the method expects and throws on a mismatch,
 * so a failed setup step stops the test at its cause. Replies that describe a user or a session
 * pass through one conversion.
 */
#include "support/TestBackend.h"
#include "support/TestConditions.h"

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace quorvel::test {

namespace {

// Fields read with at() are required and throw when missing. The e-mail, session id and workspace
// id fall back to an empty string when their key is absent.
TestBackend::User userFrom(const nlohmann::json& reply) {
    return TestBackend::User{
        .id = reply.at("user_id").get<std::string>(),
        .email = reply.at("user").value("email", ""),
        .accessToken = reply.at("access_token").get<std::string>(),
        .refreshToken = reply.at("refresh_token").get<std::string>(),
        .expiresIn = reply.at("expires_in").get<long long>(),
        .expiresAt = reply.at("expires_at").get<long long>(),
        .sessionId = reply.value("session_id", ""),
        .personalWorkspaceId = reply.value("workspace_id", ""),
    };
}

}  // namespace

TestBackend TestBackend::fromEnvironment() {
    const char* named = std::getenv("ORBENU_TEST_BACKEND_ENV");
    // The variable wins over the path compiled into the build.
    const std::string path = named != nullptr ? named : ORBENU_TEST_BACKEND_ENV_DEFAULT;
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("no test backend: " + path +
                                 " is missing (does the test require the test_backend fixture?)");
    }
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(file, line)) {
        // Splits at the first equals sign, so a value may contain more of them. Lines without one
        // are skipped, and a repeated name keeps its last value.
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    TestBackend backend;
    // Looking up a missing name gives an empty string, which the check below turns into the
    // "incomplete" error.
    backend.url_ = values["ORBENU_TEST_BACKEND_URL"];
    backend.key_ = values["ORBENU_TEST_BACKEND_KEY"];
    constexpr std::string_view scheme = "http://";
    const auto colon = backend.url_.rfind(':');
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    if (backend.url_.rfind(scheme, 0) != 0 || colon == std::string::npos || backend.key_.empty()) {
        throw std::runtime_error("no test backend: " + path + " is incomplete");
    }
    backend.host_ = backend.url_.substr(scheme.size(), colon - scheme.size());
    backend.port_ = std::stoi(backend.url_.substr(colon + 1));
    return backend;
}

// Each call has a client of its own, so concurrent calls share no connection. A method other than
// GET or POST is sent as DELETE, and the body goes out only with POST. An empty reply comes back
// as JSON null.
nlohmann::json TestBackend::call(const std::string& method, const std::string& path,
                                 const nlohmann::json& body, int expectedStatus) const {
    httplib::Client client(host_, port_);
    // A sanitizer build of the backend on a busy machine answers slowly.
    client.set_connection_timeout(scaled(std::chrono::seconds(5)));
    client.set_read_timeout(scaled(std::chrono::seconds(10)));
    httplib::Result result(nullptr, httplib::Error::Unknown);
    const std::string text = body.is_null() ? std::string() : body.dump();
    if (method == "GET") {
        result = client.Get(path);
    } else if (method == "POST") {
        result = client.Post(path, text, "application/json");
    } else {
        result = client.Delete(path);
    }
    // An empty result means no HTTP reply arrived at all; a reply with an unexpected status is
    // reported separately below, together with its body.
    if (!result) {
        throw std::runtime_error("test backend " + method + " " + path + ": " +
                                 httplib::to_string(result.error()));
    }
    if (result->status != expectedStatus) {
        throw std::runtime_error("test backend " + method + " " + path + ": status " +
                                 std::to_string(result->status) + ": " + result->body);
    }
    return result->body.empty() ? nlohmann::json() : nlohmann::json::parse(result->body);
}

TestBackend::User TestBackend::createUser(const UserOptions& options) const {
    nlohmann::json body = {{"expires_in", options.expiresIn},
                           {"refreshed_expires_in", options.refreshedExpiresIn},
                           {"refresh_reuse_interval", options.refreshReuseInterval},
                           {"user_metadata", options.userMetadata}};
    // Three cases: no value sends an explicit null for a user without an address, an empty string
    // draws a fresh address, and other text is sent as it is.
    if (!options.email) {
        body["email"] = nullptr;
    } else {
        body["email"] = options.email->empty() ? uniqueEmail() : *options.email;
    }
    return userFrom(call("POST", "/__test/users", body, 201));
}

// Uses only the lifetimes and the reuse interval from the options; the e-mail and metadata belong
// to the user, who already exists.
TestBackend::User TestBackend::createSession(const std::string& userId,
                                             const UserOptions& options) const {
    return userFrom(call("POST", "/__test/sessions",
                         {{"user_id", userId},
                          {"expires_in", options.expiresIn},
                          {"refreshed_expires_in", options.refreshedExpiresIn},
                          {"refresh_reuse_interval", options.refreshReuseInterval}},
                         201));
}

void TestBackend::revokeSessions(const std::string& userId) const {
    call("POST", "/__test/sessions/revoke", {{"user_id", userId}}, 204);
}

std::string TestBackend::createWorkspace(const std::string& name, const std::string& workspaceType,
                                         const std::optional<std::string>& timezone,
                                         const std::vector<Member>& members) const {
    nlohmann::json body = {{"name", name}, {"workspace_type", workspaceType}};
    body["timezone"] = timezone ? nlohmann::json(*timezone) : nlohmann::json(nullptr);
    // Set to an array explicitly, so a workspace without members sends [] instead of leaving the
    // field out.
    body["members"] = nlohmann::json::array();
    for (const auto& member : members) {
        body["members"].push_back(
            {{"user_id", member.userId}, {"active", member.active}, {"role", member.role}});
    }
    return call("POST", "/__test/workspaces", body, 201).at("id").get<std::string>();
}

void TestBackend::setMember(const std::string& workspaceId, const Member& member) const {
    call("POST", "/__test/members",
         {{"workspace_id", workspaceId},
          {"user_id", member.userId},
          {"active", member.active},
          {"role", member.role}},
         200);
}

void TestBackend::addFault(const nlohmann::json& fault) const {
    call("POST", "/__test/faults", fault, 201);
}

// The user id is percent-encoded because it is placed in the query by hand. Without an id the
// request has no filter and addresses the faults of all tests.
void TestBackend::clearFaults(const std::optional<std::string>& userId) const {
    call("DELETE",
         userId ? "/__test/faults?user_id=" + httplib::detail::encode_query_param(*userId)
                : "/__test/faults",
         nullptr, 204);
}

nlohmann::json TestBackend::requests(const std::optional<std::string>& userId,
                                     const std::optional<std::string>& pathPrefix) const {
    // Both filters are optional and combine; with neither set, the path goes out without a
    // question mark.
    httplib::Params params;
    if (userId) {
        params.emplace("user_id", *userId);
    }
    if (pathPrefix) {
        params.emplace("path", *pathPrefix);
    }
    const auto query = httplib::detail::params_to_query_str(params);
    return call("GET", "/__test/requests" + (query.empty() ? "" : "?" + query), nullptr, 200);
}

void TestBackend::clearRequests() const {
    call("DELETE", "/__test/requests", nullptr, 204);
}

void TestBackend::reset() const {
    // Sends an empty object, so the request body is "{}" and not empty.
    call("POST", "/__test/reset", nlohmann::json::object(), 204);
}

std::string TestBackend::uniqueEmail(const std::string& prefix) {
    static std::atomic<unsigned> counter = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(now) + "-" +
           std::to_string(counter++) + "@example.test";
}

}  // namespace quorvel::test
