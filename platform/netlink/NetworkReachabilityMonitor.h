#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "cloud/NetworkReachabilityMonitoring.h"
#include "core/AppLogging.h"

namespace quorvel {

/// Reachability from the kernel's routing table over rtnetlink: online when a default route
/// leaves through an interface that is up and running. Seeded at creation from a synchronous
/// read; after `startMonitoring` a thread of its own listens for link and route changes,
/// re-reads the table on each and sends the flag. It never sends traffic anywhere.
/// Thread contract: any thread may call; start and stop take a short lock and stop joins the
/// monitor thread, so neither may be called from a subscriber, which runs on that thread.
class NetworkReachabilityMonitor final : public NetworkReachabilityMonitoring {
  public:
    explicit NetworkReachabilityMonitor(std::shared_ptr<AppLogging> logger);
    ~NetworkReachabilityMonitor() override;

    NetworkReachabilityMonitor(const NetworkReachabilityMonitor&) = delete;
    NetworkReachabilityMonitor& operator=(const NetworkReachabilityMonitor&) = delete;

    bool isOnline() const override { return subject_.value(); }
    [[nodiscard]] Subscription subscribeIsOnline(
        std::function<void(const bool&)> receive) override {
        return subject_.subscribe(std::move(receive));
    }
    void startMonitoring() override;
    /// Monitoring may be started again afterwards.
    void stopMonitoring() override;

  private:
    /// The flag from a fresh read; offline (and one log line) when the kernel refuses.
    bool readOnline();
    void run(int events, int wake);

    std::shared_ptr<AppLogging> logger_;
    CurrentValueSubject<bool> subject_;
    std::mutex mutex_;
    bool monitoring_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
    bool reportedFailure_ = false;  // monitor thread or constructor only
};

}  // namespace quorvel
