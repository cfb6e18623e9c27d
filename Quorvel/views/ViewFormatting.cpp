/*
 * Passes QML calls on to the free formatting functions and the colour parser, and keeps no state
 * of its own.
 */
#include "views/ViewFormatting.h"

#include "formatting/Formatters.h"
#include "views/HexColor.h"

namespace quorvel {

QString ViewFormatting::hoursMinutes(double seconds) const {
    return formatHoursMinutes(seconds);
}

QString ViewFormatting::secondsPart(double seconds) const {
    return formatSecondsPart(seconds);
}

QString ViewFormatting::compactDuration(double seconds) const {
    return formatCompactDuration(seconds);
}

QColor ViewFormatting::color(const QString& hex) const {
    return colorFromHex(hex);
}

QString ViewFormatting::syncDate(const QDateTime& at) const {
    // The default locale is taken anew at each call, so a later change of it applies to the next
    // call.
    return formatSyncDate(at, QLocale());
}

}  // namespace quorvel
