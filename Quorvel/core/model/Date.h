#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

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

/// Milliseconds since 2001-01-01 00:00:00 UTC.
inline constexpr std::int64_t kReferenceDateUnixMilliseconds = 978307200000;

/// The date of a whole number of milliseconds since 1970: the double nearest to it, the same
/// one a reader of the decimal text makes.
inline Date dateFromUnixMilliseconds(std::int64_t milliseconds) {
    return Date{Seconds{static_cast<double>(milliseconds) / 1000.0}};
}

/// The whole milliseconds a count of seconds stands for, when it is one: a date made from
/// whole milliseconds comes out of double arithmetic a few units in the last place away from
/// them, so that much slack (and at least a microsecond) still counts as whole. None for a
/// finer value, such as a clock reading, and for values beyond the 64-bit range.
inline std::optional<std::int64_t> wholeMilliseconds(double seconds) {
    const double milliseconds = seconds * 1000.0;
    if (!(std::fabs(milliseconds) < 9.0e15)) {
        return std::nullopt;
    }
    const double whole = std::nearbyint(milliseconds);
    const double magnitude = std::fabs(milliseconds);
    const double unitInLastPlace =
        std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
    const double slack = std::fmax(1.0e-3, 4.0 * unitInLastPlace);
    if (std::fabs(milliseconds - whole) > slack) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

/// Milliseconds since 1970 of a date that is a whole millisecond; none for a finer one.
inline std::optional<std::int64_t> unixMilliseconds(Date date) {
    return wholeMilliseconds(date.time_since_epoch().count());
}

/// Milliseconds since 1970 of the millisecond nearest to `date`: what the backend keeps of a
/// change stamp, and how two copies of one are compared.
inline std::int64_t nearestUnixMilliseconds(Date date) {
    return std::llround(date.time_since_epoch().count() * 1000.0);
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
