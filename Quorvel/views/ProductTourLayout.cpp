/*
 * Joins the tag look-up to the placement arithmetic in types that QML can pass. A missing target
 * travels as an empty rectangle and becomes an empty optional only in cardRect.
 */
#include "views/ProductTourLayout.h"

#include <QQuickItem>
#include <optional>

#include "views/ProductTourAnchor.h"
#include "views/ProductTourPlacement.h"

namespace quorvel {

QRectF ProductTourLayout::targetRect(QQuickItem* root, const QString& target,
                                     QQuickItem* overlay) const {
    QQuickItem* item = ProductTourAnchor::find(root, target);
    if (!item || !overlay) {
        return {};
    }
    // Starts from the item's own origin, so its position within its parents is counted once, by
    // the mapping.
    return item->mapRectToItem(overlay, QRectF(0, 0, item->width(), item->height()));
}

double ProductTourLayout::overlayWidth(double panelWidth, double cardWidth) const {
    return ProductTourPlacement::overlayWidth(panelWidth, cardWidth);
}

QRectF ProductTourLayout::cardRect(const QRectF& target, const QSizeF& card, double overlayWidth,
                                   double panelHeight) const {
    const std::optional<QRectF> anchored =
        target.isEmpty() ? std::nullopt : std::optional<QRectF>(target);
    return ProductTourPlacement::cardRect(anchored, card, overlayWidth, panelHeight);
}

double ProductTourLayout::overlayHeight(const QRectF& cardRect, double panelHeight) const {
    return ProductTourPlacement::overlayHeight(cardRect, panelHeight);
}

QRectF ProductTourLayout::spotlightRect(const QRectF& target, double padding) const {
    return ProductTourPlacement::spotlightRect(target, padding);
}

}  // namespace quorvel
