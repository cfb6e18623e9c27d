#include "Backend.h"

#include "Http.h"
#include "Lowercase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace quorvel::testbackend {

namespace {

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return -1;
}

/// Cuts the request's TCP connection: the server library offers no handle on it, so find the
/// socket by its two ports. The client then sees the connection end without (the rest of) a
/// reply, as when a proxy or the network drops it.
void dropConnection(const httplib::Request& req) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

/// Breaks the JSON: the first half of the body, never a valid document.
std::string malformedBody(const std::string& body) {
    if (body.size() < 4) {
        return "[{\"";
    }
    return body.substr(0, body.size() / 2);
}

/// Repeats the first row in place of the last one (or after it when alone), as offset paging
/// over rows that change between pages does.
std::string withDuplicateRow(const std::string& body) {
    auto rows = nlohmann::json::parse(body, nullptr, false);
    if (rows.is_discarded() || !rows.is_array() || rows.empty()) {
        return body;
    }
    if (rows.size() == 1) {
        rows.push_back(rows.front());
    } else {
        rows.back() = rows.front();
    }
    return rows.dump();
}

}  // namespace

Backend::Backend(const std::string& conninfo, std::string jwtSecret, std::string publishableKey,
                 const std::string& baseUrl)
    : pool_(conninfo),
      jwt_(std::move(jwtSecret)),
      publishableKey_(std::move(publishableKey)),
      authStore_(pool_, jwt_, baseUrl + "/auth/v1"),
      auth_(authStore_, jwt_),
      rest_(pool_, jwt_, publishableKey_),
      functions_(pool_, jwt_, authStore_),
      control_(pool_, authStore_, faults_, log_) {}

std::optional<std::string> Backend::callerOf(const httplib::Request& req) {
    if (const auto token = bearerToken(req); token && *token != publishableKey_) {
        if (const auto claims = Jwt::peek(*token); claims && (*claims)["sub"].is_string()) {
            return lowercase((*claims)["sub"].get<std::string>());
        }
    }
    if (req.path == "/auth/v1/token") {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_object() && body.contains("refresh_token") &&
            body["refresh_token"].is_string()) {
            if (auto owner = authStore_.ownerOfRefreshToken(body["refresh_token"])) {
                return lowercase(*owner);
            }
        }
    }
    return std::nullopt;
}

void Backend::record(const httplib::Request& req, const std::optional<std::string>& userId) {
    auto headers = nlohmann::json::object();
    for (const auto& [name, value] : req.headers) {
        const auto key = lowercase(name);
        // The server library adds these itself; they are not what the client sent.
        if (key == "remote_addr" || key == "remote_port" || key == "local_addr" ||
            key == "local_port") {
            continue;
        }
        if (headers.contains(key)) {
            headers[key] = headers[key].get<std::string>() + ", " + value;
        } else {
            headers[key] = value;
        }
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    log_.add({{"method", req.method},
              {"path", req.path},
              {"query", rawQuery(req)},
              {"headers", headers},
              {"body", req.body},
              {"user_id", userId ? nlohmann::json(*userId) : nlohmann::json(nullptr)},
              {"at_ms", now}});
}

void Backend::handle(const httplib::Request& received, httplib::Response& res) {
    // The query string alone holds the parameters: the server library also reads a
    // form-encoded body into them, which a JSON API must not.
    httplib::Request req = received;
    req.params.clear();
    httplib::detail::parse_query_text(rawQuery(received), req.params);

    if (req.path.rfind("/__test/", 0) == 0) {
        control_.handle(req, res);
        return;
    }
    const auto userId = callerOf(req);
    record(req, userId);
    if (req.target.size() > kMaxTargetLength) {
        res.status = 414;
        res.set_content("414 Request-URI Too Large", "text/plain");
        return;
    }

    const auto fault = faults_.take(req.method, req.path, userId);
    if (!fault) {
        serve(req, res);
        return;
    }
    if (fault->delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    }
    if (fault->drop == "before") {
        dropConnection(req);
        return;
    }
    if (fault->status) {
        res.status = *fault->status;
        res.set_content(fault->replyBody(), "application/json; charset=utf-8");
        if (req.path.rfind("/auth/v1/", 0) == 0) {
            // The auth server names its API version on every reply, errors included.
            res.set_header("X-Supabase-Api-Version", "2024-01-01");
        }
    } else {
        serve(req, res);
        if (fault->body) {
            res.set_content(fault->replyBody(), "application/json; charset=utf-8");
        }
    }
    for (const auto& [name, value] : fault->headers) {
        res.set_header(name, value);
    }
    if (fault->duplicateRows) {
        res.set_content(withDuplicateRow(res.body), "application/json; charset=utf-8");
    }
    if (fault->malformed) {
        res.set_content(malformedBody(res.body), "application/json; charset=utf-8");
    }
    if (fault->drop == "after") {
        dropConnection(req);
    } else if (fault->drop == "partial") {
        // The status line, the headers and half the body go out, then the connection ends:
        // a lost reply that no client re-sends by itself.
        auto body = std::make_shared<std::string>(res.body);
        const auto type = res.get_header_value("Content-Type");
        res.body.clear();
        res.set_content_provider(body->size(), type.empty() ? "application/json" : type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0 && body->size() > 1) {
                                         sink.write(body->data(), body->size() / 2);
                                     }
                                     return false;
                                 });
    }
}

void Backend::serve(const httplib::Request& req, httplib::Response& res) {
    // The gateway in front of everything wants the project's key.
    if (!req.has_header("apikey")) {
        sendJson(res, 401, {{"message", "No API key found in request"}});
        return;
    }
    if (req.get_header_value("apikey") != publishableKey_) {
        sendJson(res, 401, {{"message", "Invalid API key"}});
        return;
    }
    try {
        if (req.path.rfind("/auth/v1/", 0) == 0) {
            auth_.handle(req, res);
        } else if (req.path.rfind("/rest/v1/", 0) == 0) {
            rest_.handle(req, res);
        } else if (req.path.rfind("/functions/v1/", 0) == 0) {
            functions_.handle(req, res);
        } else {
            sendJson(res, 404, {{"message", "no Route matched with those values"}});
        }
    } catch (const PgError& error) {
        // Lost database connection and the like: what the hosted gateway answers then.
        sendJson(res, 503,
                 {{"message",
                   "An invalid response was received from the upstream "
                   "server"},
                  {"code", error.sqlstate}});
    }
}

}  // namespace quorvel::testbackend
