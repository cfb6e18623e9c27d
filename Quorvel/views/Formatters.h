#pragma once

#include <QLocale>
#include <QString>

#include "core/Date.h"

namespace quorvel {

/// "HH:MM" of a number of seconds; hours are never wrapped, so 100 hours read "100:00".
QString formatHoursMinutes(double seconds);
/// The two-digit seconds within the minute, "00" to "59".
QString formatSecondsPart(double seconds);
/// "45m" below an hour, "1h 5m" from an hour on.
QString formatCompactDuration(double seconds);
/// The 24-hour "HH:mm" of an instant in the system's time zone.
QString formatClockTime(Date date, const QLocale& locale);

}  // namespace quorvel
