#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quorvel {

// Pure functions, callable from any thread.

/// What a tray click opens the panel by: the icon's geometry where the tray host tells it,
/// else a one-pixel rectangle at the pointer (a StatusNotifierItem host tells no geometry).
QRect panelAnchor(const QRect& iconGeometry, const QPoint& pointer);

/// Where the panel opens: centred under (or above, in the lower half of the screen) the
/// anchor, else at the top right of the screen's free area; always kept on that area, so a
/// panel opened from a bottom bar outside the area ends up just above the bar.
QPoint panelPosition(const QRect& trayGeometry, const QRect& availableGeometry,
                     const QSize& panelSize, int margin = 8);

}  // namespace quorvel
