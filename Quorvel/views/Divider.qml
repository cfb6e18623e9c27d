import QtQuick
import QtQuick.Layouts
import Orbenu

Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.separator
}
