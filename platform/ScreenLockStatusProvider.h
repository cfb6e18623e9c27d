#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/ScreenLockStatusProviding.h"
#include "platform/SdBus.h"

namespace quorvel {

/// How long the lock probe may wait and when it tries again after a failure. The defaults suit
/// the 2-second tick: a probe never holds the tick for more than a quarter of a second, and a
/// missing or unresponsive logind is asked again only every 30 seconds.
struct ScreenLockProbeTiming {
    std::chrono::milliseconds budget{250};
    std::chrono::milliseconds retryDelay{30'000};
    /// Decides when a retry is due; empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

/// Reads logind's LockedHint of the user's session over D-Bus. No bus, no logind or no session
/// reads as unlocked. Keeps the connection and the session path between ticks. Main thread only.
class ScreenLockStatusProvider final : public ScreenLockStatusProviding {
  public:
    /// `busAddress` empty: the system bus.
    explicit ScreenLockStatusProvider(std::optional<std::string> busAddress = std::nullopt,
                                      ScreenLockProbeTiming timing = {});

    bool isScreenLocked() override;

  private:
    std::optional<bool> probe(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> findSession(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> displaySession(std::chrono::steady_clock::time_point deadline);
    std::optional<bool> readLockedHint(std::chrono::steady_clock::time_point deadline);
    std::chrono::steady_clock::time_point now() const;

    std::optional<std::string> busAddress_;
    ScreenLockProbeTiming timing_;
    sdbus::Bus bus_;
    std::string sessionPath_;
    std::optional<std::chrono::steady_clock::time_point> retryAt_;
};

}  // namespace quorvel
