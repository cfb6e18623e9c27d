import QtQuick
import Orbenu

// One drawn pill button: the rounded gradient, its border and the icon with the title. The
// button (PillButtonStyle) hands in its role, text, font and pressed state.
Item {
    id: label

    property string role: "secondary"
    property string text: ""
    property string iconName: ""
    property font font
    property bool pressed: false

    readonly property color foreground: role === "secondary" ? Theme.label : "white"
    readonly property color gradientTop: role === "primary" ? Theme.accent
                                       : role === "destructive" ? Theme.red : Theme.control

    implicitWidth: content.implicitWidth + 28
    implicitHeight: content.implicitHeight + 18

    // Only the gradient reacts to a press; the text keeps its strength.
    Rectangle {
        anchors.fill: parent
        radius: 11
        opacity: label.pressed ? 0.82 : 1
        gradient: Gradient {
            GradientStop {
                position: 0
                color: label.gradientTop
            }
            GradientStop {
                position: 1
                color: Qt.rgba(label.gradientTop.r, label.gradientTop.g, label.gradientTop.b,
                               label.role === "secondary" ? 0.85 : 0.82)
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 11
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, label.role === "secondary" ? 0.5 : 0.25)
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 5

        SymbolIcon {
            objectName: "pillIcon"
            anchors.verticalCenter: parent.verticalCenter
            visible: label.iconName !== ""
            name: label.iconName
            color: label.foreground
            size: 11
        }
        Text {
            objectName: "pillText"
            anchors.verticalCenter: parent.verticalCenter
            text: label.text
            font: label.font
            color: label.foreground
        }
    }
}
