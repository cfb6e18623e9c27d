#pragma once

// Reply and request helpers of the test backend: plain functions, any thread.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel::testbackend {

inline void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

inline void sendRawJson(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

/// The token of "Authorization: Bearer <token>", or nothing.
inline std::optional<std::string> bearerToken(const httplib::Request& req) {
    const auto header = req.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (header.size() <= prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), header.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return std::nullopt;
    }
    return header.substr(prefix.size());
}

/// The query string exactly as sent, still percent-encoded.
inline std::string rawQuery(const httplib::Request& req) {
    const auto mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

}  // namespace quorvel::testbackend
