import QtQuick
import Orbenu

// The label at the start of a settings row.
Text {
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize
    color: Theme.label
}
