#pragma once

#include <QImage>
#include <QString>

namespace quorvel {

/// The tray icon: today's time ("HH:MM") when `showsTime`, else a clock glyph. Tray hosts
/// show no text label, so the time is painted into the icon itself.
QImage renderTrayIcon(const QString& timeText, bool showsTime, int size = 64);

}  // namespace quorvel
