#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quorvel {

/// Where the panel opens: centred under (or above) the tray icon when the host tells its
/// place, else at the top right of the screen's free area; always kept on that area.
QPoint panelPosition(const QRect& trayGeometry, const QRect& availableGeometry,
                     const QSize& panelSize, int margin = 8);

}  // namespace quorvel
