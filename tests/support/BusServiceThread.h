#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::test {

/// One connection to a test's bus, served from a thread of its own, for the stand-in services
/// (logind, the status-notifier watcher). Blocking calls the code under test makes get their
/// answers while the test's own thread waits.
/// Thread contract: built, started, driven through runOnServer() and destroyed on one thread;
/// the object tables, the hooks and every command run on the server thread once start() ran.
class BusServiceThread {
  public:
    struct Hooks {
        /// Runs before each round of message processing (due delayed answers, say).
        std::function<void()> beforeProcessing;
        /// Runs after each round, once every message waiting was handled.
        std::function<void()> afterProcessing;
        /// Milliseconds until the service's own next due work, or -1 for none.
        std::function<int()> nextDueMs;
    };

    /// Connects as a bus client; throws std::runtime_error naming `service` on failure.
    BusServiceThread(const std::string& busAddress, std::string service);
    /// Stops serving, then closes the connection.
    ~BusServiceThread();

    BusServiceThread(const BusServiceThread&) = delete;
    BusServiceThread& operator=(const BusServiceThread&) = delete;

    /// The connection, for adding object tables and names before start() and from commands.
    sd_bus* bus() const { return bus_; }
    /// Starts serving.
    void start(Hooks hooks = {});
    /// Ends the server thread and waits for it; the connection stays open. Safe to repeat.
    void stop();
    /// Runs `command` on the server thread and returns once it ran, rethrowing what it threw.
    void runOnServer(std::function<void()> command);
    /// Throws std::runtime_error naming the service and `what` when `r` is an sd-bus error.
    void require(int r, const char* what) const;

  private:
    void serve();
    int pollTimeoutMs() const;
    void wake();

    std::string service_;
    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    Hooks hooks_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    std::mutex mutex_;
    std::deque<std::pair<std::function<void()>, std::promise<void>>> commands_;
};

}  // namespace quorvel::test
