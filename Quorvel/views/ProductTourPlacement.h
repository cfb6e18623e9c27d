#pragma once

#include <QRectF>
#include <QSizeF>
#include <optional>

namespace quorvel {

/// Where the tour card and its spotlight go over the panel, and how much room the panel must
/// make for the card. Pure functions; any thread.
struct ProductTourPlacement {
    /// Space kept between the card and the overlay's sides, and between the card and its target.
    static constexpr double edgeMargin = 8;

    /// The overlay's width: the panel's, or wider where the whole card with its margins needs
    /// more. The panel grows rather than cut the card or squeeze its buttons.
    static double overlayWidth(double panelWidth, double cardWidth);

    /// The card's rectangle in an overlay `overlayWidth` wide over a panel `panelHeight` high.
    /// With the target's bounds (unpadded, in overlay coordinates) the card follows the target
    /// horizontally and goes below it where it fits, else above it where it fits, else below it
    /// in room the panel adds at its bottom: it never covers the target. Without a target it is
    /// centred, in a panel grown to the card's height where the panel is lower.
    static QRectF cardRect(const std::optional<QRectF>& target, QSizeF card, double overlayWidth,
                           double panelHeight);

    /// The overlay's height for the card: the panel's, or more where the card needs it.
    static double overlayHeight(const QRectF& cardRect, double panelHeight);

    /// The lit hole: the target's bounds grown by the padding on every side.
    static QRectF spotlightRect(const QRectF& target, double padding);
};

}  // namespace quorvel
