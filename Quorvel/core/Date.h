#pragma once

#include <chrono>
#include <cmath>

namespace quorvel {

/// Seconds as a floating-point count, the unit every duration of the tracker is measured in.
using Seconds = std::chrono::duration<double>;

/// An instant on the UTC time line with sub-second precision.
using Date = std::chrono::sys_time<Seconds>;

/// Stored records count seconds from 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

inline Date dateFromReferenceSeconds(double seconds) {
    return Date{Seconds{seconds + kReferenceDateUnixSeconds}};
}

inline double referenceSeconds(Date date) {
    return date.time_since_epoch().count() - kReferenceDateUnixSeconds;
}

inline Date dateFromUnixSeconds(double seconds) {
    return Date{Seconds{seconds}};
}

/// 0001-01-01 00:00:00 UTC: earlier than any real change, so any other copy counts as newer.
inline Date distantPast() {
    return dateFromReferenceSeconds(-63114076800.0);
}

/// Seconds from `from` to `to` (negative when `to` is earlier).
inline double secondsBetween(Date from, Date to) {
    return (to - from).count();
}

inline Date addSeconds(Date date, double seconds) {
    return date + Seconds{seconds};
}

}  // namespace quorvel
