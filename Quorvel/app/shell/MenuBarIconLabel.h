#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <array>

namespace quorvel {

/// The tray label: today's worked time, or a clock glyph while no time may be shown. Tray hosts
/// show no text beside an icon, so the time is painted into the icon itself, hours above
/// minutes so that each digit stays readable at the 22 px most panels use; every digit takes the
/// widest digit's width, so the label keeps still as the time changes, whatever the font.
/// Main thread (painting uses the GUI's fonts); a value, shared with nothing.
struct MenuBarIconLabel {
    /// Today's time as "HH:MM" (`formatHoursMinutes`); shown verbatim, never translated.
    QString formattedTime;
    /// True to show the time, false to show the clock glyph instead.
    bool showsTime = false;

    /// The pixel sizes the tray icon names, so a host picks a sharp one instead of scaling:
    /// those panels show at a scale of 1 and 2. A status-notifier host is sent each of them
    /// painted, every time the label changes, so no size that no panel shows is named.
    static constexpr std::array<int, 5> kIconSizes{16, 22, 24, 32, 48};
    /// The pixel sizes the application icon names, for window lists and switchers too.
    static constexpr std::array<int, 7> kWindowIconSizes{16, 22, 24, 32, 48, 64, 128};

    /// The label painted into a square image of `size` pixels.
    QImage render(int size) const;
    /// The label as a tray icon naming every size of `kIconSizes`; each size, and any other
    /// asked for, is painted only when first asked for and then kept with the icon.
    QIcon icon() const;
    /// The full text for the tray's tooltip.
    QString toolTip() const;

    /// The app's own icon, for its windows: the clock glyph of a label without time.
    static QIcon applicationIcon();

    bool operator==(const MenuBarIconLabel&) const = default;
};

}  // namespace quorvel
