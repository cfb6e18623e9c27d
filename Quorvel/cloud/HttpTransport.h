#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/ReplyLimits.h"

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
    /// A longer body is not read: the request fails with OversizedReplyError.
    std::size_t maxReplyBytes = kMaxReplyBytes;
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
/// A failure to get a reply throws NetworkError; a body beyond the request's limit throws
/// OversizedReplyError; a header carrying CR, LF or NUL throws UnsafeRequestError before
/// anything is sent. Statuses are never errors here.
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual HttpResponse send(const HttpRequest& request) = 0;
    /// Ends every request under way with a network error and refuses later ones, so the
    /// process can end without waiting for a stalled server. Any thread; for the shutdown.
    virtual void abortAll() {}
    /// Waits `delay` before a request is tried again. False, at once or as soon as it happens,
    /// when the transport is aborted: there is nothing left to retry then.
    virtual bool pauseBeforeRetry(std::chrono::milliseconds delay);
};

/// Throws UnsafeRequestError when a header name or value carries CR, LF or NUL (a name also
/// must not carry a colon, a space or a tab): such a header would end early and start others.
void checkHeaders(const HttpHeaders& headers);

/// `headers` with `name` set to `value`: replaces an entry of that name (any case) in place.
void setHeader(HttpHeaders& headers, std::string_view name, std::string value);

}  // namespace quorvel
