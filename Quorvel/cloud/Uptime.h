#pragma once

namespace quorvel {

/// Seconds on a clock that never jumps: only differences between two readings mean anything.
/// The session's expiry is measured on it, so that a wrong or changed wall clock cannot make a
/// fresh token look expired or an expired one look fresh. Thread contract: any thread.
class UptimeProviding {
  public:
    virtual ~UptimeProviding() = default;
    virtual double uptime() = 0;
};

/// The kernel's boot-time clock: steady, and unlike std::chrono::steady_clock it keeps counting
/// while the machine sleeps, so a token that expired during a suspend reads as expired on wake.
class BootClock final : public UptimeProviding {
  public:
    double uptime() override;
};

}  // namespace quorvel
