#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    /// Sent in this order; a later entry of the same name replaces an earlier one.
    HttpHeaders headers{};
    std::optional<std::string> body{};
    /// The whole exchange, connection included, must finish within this time.
    std::chrono::milliseconds timeout{std::chrono::seconds{30}};
};

struct HttpResponse {
    int status = 0;
    /// Names in lower case, as received.
    HttpHeaders headers;
    std::string body;

    /// The first header of that name (compared without regard to case), or none.
    const std::string* header(std::string_view name) const;
};

/// Moves one request over the network and returns the reply, whatever its status.
/// Called from any number of worker threads at once; blocks until the reply or the time-out.
/// A failure to get a reply throws NetworkError; statuses are never errors here.
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual HttpResponse send(const HttpRequest& request) = 0;
    /// Ends every request under way with a network error and refuses later ones, so the
    /// process can end without waiting for a stalled server. Any thread; for the shutdown.
    virtual void abortAll() {}
};

/// `headers` with `name` set to `value`: replaces an entry of that name (any case) in place.
void setHeader(HttpHeaders& headers, std::string_view name, std::string value);

}  // namespace quorvel
