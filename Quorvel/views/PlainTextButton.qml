import QtQuick
import QtQuick.Templates as T
import Orbenu

// A button that is just its text, as a link or a footer entry.
T.AbstractButton {
    id: control

    property color textColor: Theme.label

    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.textColor
        opacity: control.pressed ? 0.6 : 1
        elide: Text.ElideRight
    }
    background: null

    FocusRing {
        shown: control.visualFocus
        targetRadius: 3
    }
}
