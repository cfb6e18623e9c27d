#include "ProductTourLayout.h"

#include <QQuickItem>

#include "ProductTourAnchor.h"
#include "ProductTourPlacement.h"

namespace quorvel {

QRectF ProductTourLayout::targetRect(QQuickItem* root, const QString& target,
                                     QQuickItem* overlay) const {
    QQuickItem* item = ProductTourAnchor::find(root, target);
    if (!item || !overlay) {
        return {};
    }
    return item->mapRectToItem(overlay, QRectF(0, 0, item->width(), item->height()));
}

double ProductTourLayout::cardWidth(double wantedWidth, double overlayWidth) const {
    return ProductTourPlacement::cardWidth(wantedWidth, overlayWidth);
}

QPointF ProductTourLayout::cardCenter(const QRectF& target, double overlayWidth,
                                      double overlayHeight, double cardWidth) const {
    const std::optional<QRectF> anchored =
        target.isEmpty() ? std::nullopt : std::optional<QRectF>(target);
    return ProductTourPlacement::cardCenter(anchored, QSizeF(overlayWidth, overlayHeight),
                                            cardWidth);
}

double ProductTourLayout::cardTop(double centerY, double cardHeight, double overlayHeight) const {
    return ProductTourPlacement::cardTop(centerY, cardHeight, overlayHeight);
}

QRectF ProductTourLayout::spotlightRect(const QRectF& target, double padding) const {
    return ProductTourPlacement::spotlightRect(target, padding);
}

}  // namespace quorvel
