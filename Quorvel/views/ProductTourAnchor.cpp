/*
 * Looks up a tagged item by walking the visible tree depth first, each later match replacing the
 * earlier one.
 */
#include "views/ProductTourAnchor.h"

#include <QtQml/qqml.h>
#include <QQuickItem>

namespace quorvel {

namespace {

void findLast(QQuickItem* item, const QString& target, QQuickItem*& found) {
    // Invisible parents make their children invisible too, so the whole branch can be skipped.
    if (!item->isVisible()) {
        return;
    }
    // Only items that carry the tag have the attached object; do not create one elsewhere.
    const auto* tag = qobject_cast<ProductTourAnchorAttached*>(
        qmlAttachedPropertiesObject<ProductTourAnchor>(item, false));
    if (tag && tag->target() == target) {
        found = item;
    }
    for (QQuickItem* child : item->childItems()) {
        findLast(child, target, found);
    }
}

}  // namespace

void ProductTourAnchorAttached::setTarget(const QString& target) {
    if (target_ == target) {
        return;
    }
    target_ = target;
    emit targetChanged();
}

ProductTourAnchorAttached* ProductTourAnchor::qmlAttachedProperties(QObject* object) {
    // The tagged object becomes the parent, so the tag is destroyed with it.
    return new ProductTourAnchorAttached(object);
}

QQuickItem* ProductTourAnchor::find(QQuickItem* root, const QString& target) {
    QQuickItem* found = nullptr;
    // An empty target would match every tag whose target was never set.
    if (root && !target.isEmpty()) {
        findLast(root, target, found);
    }
    return found;
}

}  // namespace quorvel
