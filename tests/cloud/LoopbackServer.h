#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

/// One request as the server saw it: query values and header names as a server reads them.
struct SeenRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> query;
    /// Names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
    int remotePort = 0;

    std::string queryValue(const std::string& name) const {
        auto it = query.find(name);
        return it == query.end() ? std::string{} : it->second;
    }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string{} : it->second;
    }
};

/// A small HTTP server on 127.0.0.1 with a port the system picks, answering with `handler` and
/// recording every request. The handler runs on the server's worker threads.
class LoopbackServer {
  public:
    using Handler = std::function<void(const SeenRequest&, httplib::Response&)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        auto serve = [this](const httplib::Request& request, httplib::Response& response) {
            SeenRequest seen{request.method, request.path,       {}, {},
                             request.body,   request.remote_port};
            for (const auto& [name, value] : request.params) {
                seen.query.emplace(name, value);
            }
            for (const auto& [name, value] : request.headers) {
                std::string lower = name;
                for (auto& c : lower) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                seen.headers[lower] = value;
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(seen);
            }
            handler_(seen, response);
        };
        const std::string pattern = R"(/.*)";
        server_.Get(pattern, serve);
        server_.Post(pattern, serve);
        server_.Put(pattern, serve);
        server_.Patch(pattern, serve);
        server_.Delete(pattern, serve);
        server_.set_keep_alive_max_count(100000);
        // Stopping waits for idle keep-alive connections to time out.
        server_.set_keep_alive_timeout(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("no loopback port");
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Stopping a server that has not started listening yet would hang its thread forever.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<SeenRequest> requestsTo(const std::string& path) const {
        std::vector<SeenRequest> out;
        for (auto& request : requests()) {
            if (request.path == path) {
                out.push_back(request);
            }
        }
        return out;
    }
    void clearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

  private:
    Handler handler_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> requests_;
};

}  // namespace quorvel::test
