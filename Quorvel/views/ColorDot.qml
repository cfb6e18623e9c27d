import QtQuick
import Orbenu

// The 6 × 6 dot of a project's colour that stands before its name.
Rectangle {
    property string colorHex: ""

    implicitWidth: 6
    implicitHeight: 6
    radius: 3
    color: Format.color(colorHex)
}
