#pragma once

#include "cloud/NetworkReachabilityMonitoring.h"

namespace quorvel::test {

/// Reachability the test sets by hand; `setOnline` sends on the caller's thread, as the
/// real monitor sends on its own. It sends also when not monitoring, so a test can show
/// that a consumer ignores what it should.
class FakeNetworkReachability final : public NetworkReachabilityMonitoring {
  public:
    explicit FakeNetworkReachability(bool online = true) : subject_(online) {}

    bool isOnline() const override { return subject_.value(); }
    [[nodiscard]] Subscription subscribeIsOnline(
        std::function<void(const bool&)> receive) override {
        return subject_.subscribe(std::move(receive));
    }
    void startMonitoring() override {
        ++startCalls;
        monitoring = true;
    }
    void stopMonitoring() override {
        ++stopCalls;
        monitoring = false;
    }

    void setOnline(bool online) { subject_.send(online); }

    int startCalls = 0;
    int stopCalls = 0;
    bool monitoring = false;

  private:
    CurrentValueSubject<bool> subject_;
};

}  // namespace quorvel::test
