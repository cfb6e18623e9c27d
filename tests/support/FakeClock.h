#pragma once

#include <atomic>

#include "cloud/Uptime.h"
#include "core/model/Date.h"
#include "core/ports/ClockProviding.h"

namespace quorvel::test {

/// A clock that tests set by hand, readable from any thread: the wall clock and, for token
/// lifetimes, the uptime. Time passing (`advance`) moves both; setting the wall clock (`set`)
/// moves only it, as when the system clock is changed.
class FakeClock final : public ClockProviding, public UptimeProviding {
  public:
    explicit FakeClock(Date start = Date{}) : current_(start) {}
    /// At `unixSeconds` since 1970.
    explicit FakeClock(double unixSeconds) : FakeClock(dateFromUnixSeconds(unixSeconds)) {}

    Date now() override { return current_.load(); }
    double uptime() override { return uptime_.load(); }

    void set(Date date) { current_ = date; }
    void set(double unixSeconds) { set(dateFromUnixSeconds(unixSeconds)); }
    void advance(double seconds) {
        current_ = addSeconds(current_.load(), seconds);
        uptime_ = uptime_.load() + seconds;
    }
    /// The wall clock in seconds since 1970.
    double seconds() const { return current_.load().time_since_epoch().count(); }

  private:
    std::atomic<Date> current_;
    std::atomic<double> uptime_{1000.0};
};

}  // namespace quorvel::test
