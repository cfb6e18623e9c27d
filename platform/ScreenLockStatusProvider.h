#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/ports/ScreenLockStatusProviding.h"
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
/// reads as unlocked. The hint is read once and then kept current from logind's
/// PropertiesChanged signal, so a tick costs no round trip: the signals wait in the connection's
/// socket and are taken in when the tick asks, which adds no wake-up of its own. The session is
/// looked up again when logind restarts or the session goes, the connection when it breaks.
/// Main thread only; a call blocks for at most the budget, and only when it must ask logind.
class ScreenLockStatusProvider final : public ScreenLockStatusProviding {
  public:
    /// `busAddress` empty: the system bus.
    explicit ScreenLockStatusProvider(std::optional<std::string> busAddress = std::nullopt,
                                      ScreenLockProbeTiming timing = {});

    bool isScreenLocked() override;

  private:
    std::optional<bool> probe(std::chrono::steady_clock::time_point deadline);
    bool watchLogind();
    bool watchSession();
    std::optional<std::string> findSession(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> displaySession(std::chrono::steady_clock::time_point deadline);
    std::optional<bool> readLockedHint(std::chrono::steady_clock::time_point deadline);
    /// Takes in the signals that arrived since the last call. False when the connection broke.
    bool takeInSignals();
    /// Forgets the session and its hint, so that the next call looks both up again.
    void forgetSession();
    void dropBus();
    std::chrono::steady_clock::time_point now() const;

    static int onPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onLogindOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onSessionsChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onMatchInstalled(sd_bus_message* message, void* userdata, sd_bus_error* error);

    std::optional<std::string> busAddress_;
    ScreenLockProbeTiming timing_;
    sdbus::Bus bus_;
    sdbus::Slot ownerWatch_;
    sdbus::Slot sessionsWatch_;
    sdbus::Slot hintWatch_;
    /// A refused subscription: the hint cannot be trusted between reads, so every call reads.
    bool watchFailed_ = false;
    std::string sessionPath_;
    /// The session came from the user's display session, not the caller's own: a new session
    /// may take its place.
    bool usesDisplaySession_ = false;
    /// The unique bus name of the logind that answered; signals from anyone else are ignored.
    std::string logindOwner_;
    std::optional<bool> lockedHint_;
    std::optional<std::chrono::steady_clock::time_point> retryAt_;
};

}  // namespace quorvel
