import QtQuick
import QtQuick.Templates as T
import Orbenu

// The rounded gradient button. `role` is "primary", "secondary" or "destructive".
T.AbstractButton {
    id: control

    property string role: "secondary"
    property string iconName: ""

    readonly property color foreground: role === "secondary" ? Theme.label : "white"
    readonly property color gradientTop: role === "primary" ? Theme.accent
                                       : role === "destructive" ? Theme.red : Theme.control

    font.family: Theme.fontFamily
    font.pixelSize: 13
    font.weight: Font.DemiBold
    leftPadding: 14
    rightPadding: 14
    topPadding: 9
    bottomPadding: 9
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    // A disabled pill fades as a whole: gradient, text and border.
    opacity: enabled ? 1 : 0.45

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Row {
            id: label
            anchors.centerIn: parent
            spacing: 5

            SymbolIcon {
                objectName: "pillIcon"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                color: control.foreground
                size: 11
            }
            Text {
                objectName: "pillText"
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.foreground
            }
        }
    }

    background: Item {
        implicitWidth: 40
        implicitHeight: 30

        // Only the gradient reacts to a press; the text keeps its strength.
        Rectangle {
            anchors.fill: parent
            radius: 11
            opacity: control.pressed ? 0.82 : 1
            gradient: Gradient {
                GradientStop {
                    position: 0
                    color: control.gradientTop
                }
                GradientStop {
                    position: 1
                    color: Qt.rgba(control.gradientTop.r, control.gradientTop.g,
                                   control.gradientTop.b,
                                   control.role === "secondary" ? 0.85 : 0.82)
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 11
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, control.role === "secondary" ? 0.5 : 0.25)
        }
    }
}
