#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace quorvel {

/// The tour overlay's geometry for QML, as the singleton `ProductTourLayout`: where the tagged
/// target is, where the card and the spotlight go, and the room the panel makes for the card.
/// Main thread only; never blocks.
class ProductTourLayout : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ProductTourLayout)
    QML_SINGLETON

  public:
    using QObject::QObject;

    /// The bounds of the element under `root` tagged with `target`, in `overlay`'s
    /// coordinates; an empty rectangle when no such element is on screen.
    Q_INVOKABLE QRectF targetRect(QQuickItem* root, const QString& target,
                                  QQuickItem* overlay) const;
    Q_INVOKABLE double overlayWidth(double panelWidth, double cardWidth) const;
    /// `target` empty means no target: the card is centred.
    Q_INVOKABLE QRectF cardRect(const QRectF& target, const QSizeF& card, double overlayWidth,
                                double panelHeight) const;
    Q_INVOKABLE double overlayHeight(const QRectF& cardRect, double panelHeight) const;
    Q_INVOKABLE QRectF spotlightRect(const QRectF& target, double padding) const;
};

}  // namespace quorvel
