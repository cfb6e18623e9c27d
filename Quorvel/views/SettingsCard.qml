import QtQuick
import QtQuick.Layouts
import Orbenu

// One titled card of the settings window; the items declared inside it stack below the title.
Rectangle {
    id: card

    // Already localized by the caller.
    property string title: ""
    default property alias content: body.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g,
                   Theme.controlBackground.b, 0.6)

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 8

        Text {
            objectName: "cardTitle"
            Layout.fillWidth: true
            text: card.title
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadlineSize
            font.weight: Font.DemiBold
            color: Theme.label
            elide: Text.ElideRight
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 8
        }
    }
}
