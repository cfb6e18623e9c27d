#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "core/model/Project.h"

namespace quorvel {

/// A project as the views read it, by typed properties that qmllint can check. Ids are the
/// canonical upper-case text, as in every other place the views see them.
/// A plain value; any thread.
struct ProjectValue {
    Q_GADGET
    QML_VALUE_TYPE(projectValue)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString colorHex MEMBER colorHex)

  public:
    QString id;
    QString name;
    QString colorHex;

    static ProjectValue from(const Project& project) {
        return ProjectValue{.id = QString::fromStdString(project.id.uuidString()),
                            .name = QString::fromStdString(project.name),
                            .colorHex = QString::fromStdString(project.colorHex)};
    }

    friend bool operator==(const ProjectValue&, const ProjectValue&) = default;
};

}  // namespace quorvel
