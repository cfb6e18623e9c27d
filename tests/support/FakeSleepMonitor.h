#pragma once

#include <functional>

#include "core/ports/SleepMonitoring.h"

namespace quorvel::test {

/// A sleep monitor the test fires by hand. It fires also when not monitoring, so a test can
/// show that a stopped owner ignores a late event.
class FakeSleepMonitor final : public SleepMonitoring {
  public:
    void setOnWillSleep(std::function<void()> callback) override {
        onWillSleep = std::move(callback);
    }
    void setOnDidWake(std::function<void()> callback) override { onDidWake = std::move(callback); }
    void startMonitoring() override {
        ++startCalls;
        monitoring = true;
    }
    void stopMonitoring() override {
        ++stopCalls;
        monitoring = false;
    }

    void willSleep() {
        if (onWillSleep) {
            onWillSleep();
        }
    }
    void didWake() {
        if (onDidWake) {
            onDidWake();
        }
    }

    std::function<void()> onWillSleep;
    std::function<void()> onDidWake;
    bool monitoring = false;
    int startCalls = 0;
    int stopCalls = 0;
};

}  // namespace quorvel::test
