import QtQuick
import QtQuick.Layouts
import Orbenu

// A failure the settings view model reports, in red at the top of the window; the message
// is shown as it stands. Takes no room while there is none.
Rectangle {
    id: banner

    property string message: ""

    Layout.fillWidth: true
    visible: message.length > 0
    implicitHeight: row.implicitHeight + 16
    radius: 12
    color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.1)

    RowLayout {
        id: row
        x: 8
        y: 8
        width: banner.width - 16
        spacing: 8

        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            name: "exclamationmark.triangle.fill"
            color: Theme.red
            size: 12
        }
        Text {
            objectName: "bannerText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: banner.message
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            color: Theme.red
            wrapMode: Text.Wrap
        }
    }
}
