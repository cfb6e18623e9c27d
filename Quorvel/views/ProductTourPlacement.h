#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace quorvel {

/// Where the tour card and its spotlight go over the panel. Pure functions; any thread.
struct ProductTourPlacement {
    /// Space kept between the card and the overlay's sides.
    static constexpr double edgeMargin = 8;

    /// The card's width: the wanted width, but never wider than the overlay less the margin on
    /// both sides, so that no text of the card is cut off by a narrow panel.
    static double cardWidth(double wantedWidth, double overlayWidth);

    /// The card's centre in the overlay. With the target's bounds (unpadded, in overlay
    /// coordinates) the card follows the target horizontally and sits below it when there is
    /// room, above it otherwise; without a target it is centred. The card's height is taken
    /// as fixed, not measured.
    static QPointF cardCenter(const std::optional<QRectF>& target, QSizeF overlay,
                              double cardWidth);

    /// The card's top edge for its centre's height, moved just enough to keep a card taller
    /// than assumed inside the overlay; a card taller than the overlay keeps its top visible.
    static double cardTop(double centerY, double cardHeight, double overlayHeight);

    /// The lit hole: the target's bounds grown by the padding on every side.
    static QRectF spotlightRect(const QRectF& target, double padding);
};

}  // namespace quorvel
