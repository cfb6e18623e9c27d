#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/NetworkReachabilityMonitoring.h"
#include "core/ports/AppLogging.h"
#include "platform/netlink/RouteLookup.h"

namespace quorvel {

/// Reachability from the kernel's routing table over rtnetlink. With a backend host: online when
/// the kernel has a route to one of the host's addresses through an interface that is up and
/// running (loopback, a LAN or a VPN's split routes count; no default route is needed). A name
/// that does not resolve falls back to the rule without a host: online when a default route
/// leaves through such an interface. Seeded at creation from a synchronous read that asks no
/// DNS (a name counts by the fallback until resolved); after `startMonitoring` a thread of its
/// own listens for link, route and rule changes, re-reads on each and sends the flag; the name
/// is looked up then and after each change on a short-lived thread, and an unresolved one every
/// 30 s. Its only traffic is the DNS query.
/// Thread contract: any thread may call; start and stop take a short lock and stop joins the
/// monitor thread (not a lookup under way, which ends on its own), so neither may be called
/// from a subscriber, which runs on that thread.
class NetworkReachabilityMonitor final : public NetworkReachabilityMonitoring {
  public:
    /// `backendHost`: the host the app talks to (a name or an address literal); none for the
    /// rule without a host.
    explicit NetworkReachabilityMonitor(std::shared_ptr<AppLogging> logger,
                                        std::optional<std::string> backendHost = std::nullopt);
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
    struct Resolution;
    bool resolvesByName() const;
    /// Starts a lookup of the backend's name unless one is under way. Monitor thread only.
    void startResolving();
    /// Takes the finished lookup's addresses; true when they changed. Monitor thread only.
    bool finishResolving();
    void run(int events, int wake);

    std::shared_ptr<AppLogging> logger_;
    const std::optional<std::string> backendHost_;
    /// The backend's addresses; empty while a name is unresolved. Set at construction for a
    /// literal, then by the monitor thread only.
    std::vector<netlink::IpAddress> backendAddresses_;
    /// The lookup under way, if any; monitor thread only.
    std::shared_ptr<Resolution> resolving_;
    CurrentValueSubject<bool> subject_;
    std::mutex mutex_;
    bool monitoring_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
    bool reportedFailure_ = false;  // monitor thread or constructor only
};

}  // namespace quorvel
