#pragma once

#include <QQuickItem>

namespace quorvel::test {

/// The vertical scroll bar of a Qt Quick Controls scroll view; null when it has none. Main
/// thread only.
inline QQuickItem* verticalScrollBar(QQuickItem* scrollView) {
    for (QQuickItem* child : scrollView->childItems()) {
        if (child->inherits("QQuickScrollBar") &&
            child->property("orientation").toInt() == Qt::Vertical) {
            return child;
        }
    }
    return nullptr;
}

/// Whether the bar is drawn now, not only while the view scrolls.
inline bool isShown(QQuickItem* scrollBar) {
    auto* handle = scrollBar->property("contentItem").value<QQuickItem*>();
    return scrollBar->isVisible() && handle != nullptr && handle->opacity() > 0.5;
}

}  // namespace quorvel::test
