import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Orbenu

// One project to pick: check mark when active, colour dot, name. The whole width is the
// click target.
T.AbstractButton {
    id: row

    property string name: ""
    property string colorHex: ""
    property bool isActive: false

    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize

    contentItem: RowLayout {
        spacing: 4

        // Always takes its room, so the dots of all rows line up.
        SymbolIcon {
            objectName: "checkmark"
            name: "checkmark"
            size: 10
            color: Theme.secondaryLabel
            opacity: row.isActive ? 1 : 0
        }
        ColorDot {
            colorHex: row.colorHex
        }
        Text {
            objectName: "projectName"
            Layout.fillWidth: true
            text: row.name
            font: row.font
            color: Theme.label
            elide: Text.ElideRight
            maximumLineCount: 1
            opacity: row.pressed ? 0.6 : 1
        }
    }
    background: null

    FocusRing {
        shown: row.visualFocus
        targetRadius: 4
    }
}
