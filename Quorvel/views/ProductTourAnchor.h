#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQuickItem;

namespace quorvel {

/// The tag a panel element carries when the tour may spotlight it: `ProductTour.target: "timer"`
/// (or "project", "today", "settings"). Main thread only.
class ProductTourAnchorAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY targetChanged)

  public:
    using QObject::QObject;

    QString target() const { return target_; }
    void setTarget(const QString& target);

  signals:
    void targetChanged();

  private:
    QString target_;
};

/// The attaching type of the tour tags, and the look-up of a tagged element: the overlay asks
/// for the element of a target among the panel's items. Main thread only; never blocks.
class ProductTourAnchor : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ProductTour)
    QML_UNCREATABLE("ProductTour is only an attached property.")
    // Spelled with its namespace: the type registrar names the attached type as written here.
    QML_ATTACHED(quorvel::ProductTourAnchorAttached)

  public:
    using QObject::QObject;

    static ProductTourAnchorAttached* qmlAttachedProperties(QObject* object);

    /// The visible item under `root` (itself included) tagged with `target`. When several are,
    /// the last in depth-first order wins, as a later element covers an earlier one. Null when
    /// none is on screen, for example while the project switcher gives way to the form.
    static QQuickItem* find(QQuickItem* root, const QString& target);
};

}  // namespace quorvel
