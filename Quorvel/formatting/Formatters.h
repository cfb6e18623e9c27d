#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "core/model/Date.h"

namespace quorvel {

/// "HH:MM" of a number of seconds; hours are never wrapped, so 100 hours read "100:00".
QString formatHoursMinutes(double seconds);
/// The two-digit seconds within the minute, "00" to "59".
QString formatSecondsPart(double seconds);
/// "45m" below an hour, "1h 5m" from an hour on.
QString formatCompactDuration(double seconds);
/// The 24-hour "HH:mm" of an instant in the system's time zone.
QString formatClockTime(Date date, const QLocale& locale);
/// The time of a sync run as the settings window shows it: abbreviated date and short time in
/// the system's time zone, worded for the locale ("12. März 2024, 14:05", "Mar 12, 2024,
/// 2:05 PM"). Empty for an invalid time.
QString formatSyncDate(const QDateTime& at, const QLocale& locale);

}  // namespace quorvel
