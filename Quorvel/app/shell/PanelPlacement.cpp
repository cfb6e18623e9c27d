/*
 * Computes where the panel opens: one function settles the anchor rectangle, the other turns it
 * into a top-left corner clamped to the free area.
 */
#include "app/shell/PanelPlacement.h"

#include <algorithm>

namespace quorvel {

QRect panelAnchor(const QRect& iconGeometry, const QPoint& pointer) {
    if (iconGeometry.isValid() && !iconGeometry.isEmpty()) {
        return iconGeometry;
    }
    return {pointer, QSize(1, 1)};
}

QPoint panelPosition(const QRect& trayGeometry, const QRect& availableGeometry,
                     const QSize& panelSize, int margin) {
    const QRect area = availableGeometry;
    // QRect::right() is left + width - 1, hence the + 1: an area 1920 wide from 0, a panel 400
    // wide and margin 8 give 1920 - 8 - 400 = 1512.
    int x = area.right() + 1 - margin - panelSize.width();
    int y = area.top() + margin;
    if (trayGeometry.isValid() && !trayGeometry.isEmpty()) {
        x = trayGeometry.center().x() - panelSize.width() / 2;
        const bool trayAtBottom = trayGeometry.center().y() > area.center().y();
        y = trayAtBottom ? trayGeometry.top() - margin - panelSize.height()
                         : trayGeometry.bottom() + 1 + margin;
    }
    // A panel larger than the area would put the upper bound below the lower, which std::clamp
    // does not allow; it then starts at the area's left or top edge.
    const int maxX = std::max(area.left(), area.right() + 1 - panelSize.width());
    const int maxY = std::max(area.top(), area.bottom() + 1 - panelSize.height());
    return {std::clamp(x, area.left(), maxX), std::clamp(y, area.top(), maxY)};
}

}  // namespace quorvel
