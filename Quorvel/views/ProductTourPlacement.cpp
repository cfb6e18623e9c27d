/*
 * Computes the card's place first and the overlay's height from it: cardRect may return a
 * rectangle that ends below the panel, and overlayHeight then makes the room.
 */
#include "views/ProductTourPlacement.h"

#include <algorithm>

namespace quorvel {

double ProductTourPlacement::overlayWidth(double panelWidth, double cardWidth) {
    // A card 320 wide needs 336, so a panel of 300 is widened and one of 400 stays.
    return std::max(panelWidth, cardWidth + 2 * edgeMargin);
}

QRectF ProductTourPlacement::cardRect(const std::optional<QRectF>& target, QSizeF card,
                                      double overlayWidth, double panelHeight) {
    const double w = card.width();
    const double h = card.height();
    if (!target) {
        const double height = std::max(panelHeight, h + 2 * edgeMargin);
        return {(overlayWidth - w) / 2, (height - h) / 2, w, h};
    }
    const QRectF& r = *target;
    // Not std::clamp: in an overlay narrower than the card plus margins the upper bound is
    // below the lower one, and then the right edge's margin decides.
    const double centerX =
        std::min(std::max(r.center().x(), w / 2 + edgeMargin), overlayWidth - w / 2 - edgeMargin);
    const double below = r.bottom() + edgeMargin;
    const double above = r.top() - edgeMargin - h;
    const bool fitsBelow = below + h + edgeMargin <= panelHeight;
    const bool fitsAbove = above >= edgeMargin;
    // With a panel 400 high, a card 120 high and a target from 300 to 340, below would need 476,
    // so the card goes above, at 172.
    const double top = !fitsBelow && fitsAbove ? above : below;
    return {centerX - w / 2, top, w, h};
}

double ProductTourPlacement::overlayHeight(const QRectF& cardRect, double panelHeight) {
    return std::max(panelHeight, cardRect.bottom() + edgeMargin);
}

QRectF ProductTourPlacement::spotlightRect(const QRectF& target, double padding) {
    return target.adjusted(-padding, -padding, padding, padding);
}

}  // namespace quorvel
