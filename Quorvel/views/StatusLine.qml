import QtQuick
import QtQuick.Layouts
import Orbenu

// The message of the last failed action, in red; takes no room while there is none.
Text {
    property string message: ""

    Layout.fillWidth: true
    visible: message.length > 0
    text: message
    font.family: Theme.fontFamily
    font.pixelSize: Theme.caption2Size
    color: Theme.red
    wrapMode: Text.WordWrap
}
