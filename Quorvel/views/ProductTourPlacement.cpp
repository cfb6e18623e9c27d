#include "ProductTourPlacement.h"

#include <algorithm>

namespace quorvel {

namespace {

// Half the card's assumed height, and the room below a target that the card needs there.
constexpr double kHalfCardHeight = 75;
constexpr double kRoomBelow = 166;

}  // namespace

double ProductTourPlacement::cardWidth(double wantedWidth, double overlayWidth) {
    return std::max(0.0, std::min(wantedWidth, overlayWidth - 2 * edgeMargin));
}

QPointF ProductTourPlacement::cardCenter(const std::optional<QRectF>& target, QSizeF overlay,
                                         double cardWidth) {
    const double width = overlay.width();
    const double height = overlay.height();
    if (!target) {
        return {width / 2, height / 2};
    }
    const QRectF& r = *target;
    // Not std::clamp: in an overlay narrower than the card plus margins the upper bound is
    // below the lower one, and then the right edge's margin decides.
    const double x = std::min(std::max(r.center().x(), cardWidth / 2 + edgeMargin),
                              width - cardWidth / 2 - edgeMargin);
    const double y = height - r.bottom() >= kRoomBelow
                         ? r.bottom() + kHalfCardHeight + edgeMargin
                         : std::max(r.top() - kHalfCardHeight - edgeMargin, kHalfCardHeight);
    return {x, y};
}

double ProductTourPlacement::cardTop(double centerY, double cardHeight, double overlayHeight) {
    const double top = centerY - cardHeight / 2;
    return std::max(std::min(top, overlayHeight - cardHeight - edgeMargin), edgeMargin);
}

QRectF ProductTourPlacement::spotlightRect(const QRectF& target, double padding) {
    return target.adjusted(-padding, -padding, padding, padding);
}

}  // namespace quorvel
