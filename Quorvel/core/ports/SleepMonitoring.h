#pragma once

#include <functional>

namespace quorvel {

/// Turns the system's will-sleep and did-wake events into two callbacks on the main thread.
class SleepMonitoring {
  public:
    virtual ~SleepMonitoring() = default;
    virtual void setOnWillSleep(std::function<void()> callback) = 0;
    virtual void setOnDidWake(std::function<void()> callback) = 0;
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
};

}  // namespace quorvel
