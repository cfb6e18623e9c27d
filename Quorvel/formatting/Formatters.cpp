#include "formatting/Formatters.h"

#include <QDateTime>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel {

namespace {

/// Seconds cut toward zero. Values that have no whole-second reading (NaN, infinities,
/// negatives) count as 0 and values beyond the 64-bit range as its maximum, since converting
/// them to an integer directly is undefined.
std::int64_t wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (seconds >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(seconds);
}

QString twoDigits(std::int64_t value) {
    return QStringLiteral("%1").arg(static_cast<qlonglong>(value), 2, 10, QLatin1Char('0'));
}

}  // namespace

QString formatHoursMinutes(double seconds) {
    const std::int64_t s = wholeSeconds(seconds);
    return twoDigits(s / 3600) + QLatin1Char(':') + twoDigits((s % 3600) / 60);
}

QString formatSecondsPart(double seconds) {
    return twoDigits(wholeSeconds(seconds) % 60);
}

QString formatCompactDuration(double seconds) {
    const std::int64_t s = wholeSeconds(seconds);
    const auto minutes = static_cast<qlonglong>((s % 3600) / 60);
    if (s < 3600) {
        return QStringLiteral("%1m").arg(minutes);
    }
    return QStringLiteral("%1h %2m").arg(static_cast<qlonglong>(s / 3600)).arg(minutes);
}

QString formatClockTime(Date date, const QLocale& locale) {
    // Whole milliseconds toward the past, so 10:59:59.9996 still reads 10:59.
    double millis = std::floor(date.time_since_epoch().count() * 1000.0);
    if (!std::isfinite(millis) || std::fabs(millis) >= 9.0e18) {
        millis = 0;
    }
    const auto local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), Qt::LocalTime);
    return locale.toString(local, QStringLiteral("HH:mm"));
}

QString formatSyncDate(const QDateTime& at, const QLocale& locale) {
    if (!at.isValid()) {
        return {};
    }
    // The interface speaks German or English only; every other locale reads like English.
    const QString pattern = locale.language() == QLocale::German
                                ? QStringLiteral("d. MMM yyyy, HH:mm")
                                : QStringLiteral("MMM d, yyyy, h:mm AP");
    return locale.toString(at.toLocalTime(), pattern);
}

}  // namespace quorvel
