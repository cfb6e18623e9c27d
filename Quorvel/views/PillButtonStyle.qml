import QtQuick
import QtQuick.Templates as T
import Orbenu

// The rounded gradient button. `role` is "primary", "secondary" or "destructive"; the drawing is
// PillButtonLabel's.
T.AbstractButton {
    id: control

    property string role: "secondary"
    property string iconName: ""

    font.family: Theme.fontFamily
    font.pixelSize: 13
    font.weight: Font.DemiBold
    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    // A disabled pill fades as a whole: gradient, text and border.
    opacity: enabled ? 1 : 0.45

    contentItem: PillButtonLabel {
        role: control.role
        text: control.text
        iconName: control.iconName
        font: control.font
        pressed: control.pressed
    }

    FocusRing {
        shown: control.visualFocus
        targetRadius: 11
    }
}
