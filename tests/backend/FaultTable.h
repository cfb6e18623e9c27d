#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testbackend {

/// One injected failure for requests that match its method, path and (optionally) user.
struct Fault {
    std::string method;  // "" matches any
    std::string path;    // "" matches any
    std::optional<std::string> userId;
    std::optional<int> status;  // reply with this instead of serving the request
    std::optional<std::string> body;
    /// The reply body is `body` this many times over: a very large reply without sending it here.
    int bodyRepeat = 1;
    std::map<std::string, std::string> headers;
    int delayMs = 0;
    /// "before" or "after" the request is served, or "partial": served, and the connection
    /// ends halfway through the reply body.
    std::optional<std::string> drop;
    bool malformed = false;
    bool duplicateRows = false;
    int times = 1;

    /// Throws std::invalid_argument for a field of the wrong kind.
    static Fault fromJson(const nlohmann::json& json);
    /// The reply body the fault names, repeated as asked; "" without one.
    std::string replyBody() const;
};

/// The pending faults, first added first used.
/// Thread contract: any thread; short internal lock.
class FaultTable {
  public:
    void add(Fault fault);
    /// Removes all faults, or those of one user.
    void clear(const std::optional<std::string>& userId);
    /// The first fault matching the request, using up one of its `times`.
    std::optional<Fault> take(const std::string& method, const std::string& path,
                              const std::optional<std::string>& userId);

  private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
};

/// Every request the app-facing routes received, for tests to look at.
/// Thread contract: any thread; short internal lock.
class RequestLog {
  public:
    void add(nlohmann::json entry);
    /// The entries, optionally only those of one user and/or whose path starts with a prefix.
    nlohmann::json list(const std::optional<std::string>& userId,
                        const std::optional<std::string>& pathPrefix);
    void clear();

    /// The most entries kept; beyond it the older half is dropped.
    static constexpr size_t kMaxEntries = 20000;

  private:
    std::mutex mutex_;
    std::vector<nlohmann::json> entries_;
};

}  // namespace quorvel::testbackend
