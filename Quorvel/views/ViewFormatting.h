#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>

namespace quorvel {

/// The formatters and the colour parser for QML, as the singleton `Format`.
class ViewFormatting : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Format)
    QML_SINGLETON

  public:
    using QObject::QObject;

    Q_INVOKABLE QString hoursMinutes(double seconds) const;
    Q_INVOKABLE QString secondsPart(double seconds) const;
    Q_INVOKABLE QString compactDuration(double seconds) const;
    Q_INVOKABLE QColor color(const QString& hex) const;
    /// In the interface's current locale.
    Q_INVOKABLE QString syncDate(const QDateTime& at) const;
};

}  // namespace quorvel
