#pragma once

#include <functional>

#include "core/concurrency/CurrentValueSubject.h"

namespace quorvel {

/// Whether the machine can reach the network: one flag, as a current value and as a stream.
/// Thread contract: `isOnline` and `subscribeIsOnline` from any thread; updates arrive on the
/// monitor's own thread, so subscribers run there unless they hop elsewhere. Every update is
/// sent, also when the flag did not change; consumers remove duplicates.
class NetworkReachabilityMonitoring {
  public:
    virtual ~NetworkReachabilityMonitoring() = default;
    virtual bool isOnline() const = 0;
    /// A new subscriber receives the current flag first.
    [[nodiscard]] virtual Subscription subscribeIsOnline(
        std::function<void(const bool&)> receive) = 0;
    /// Only the first call has an effect.
    virtual void startMonitoring() = 0;
    /// Ends monitoring and returns once the monitor's thread is gone.
    virtual void stopMonitoring() = 0;
};

}  // namespace quorvel
