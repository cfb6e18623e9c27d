import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Fusion as Controls
import Orbenu

// The sign-in button: a black capsule with white text in light mode, the inverse in dark mode.
// `busy` adds a small spinner before the text. The label spans the whole width.
T.AbstractButton {
    id: control

    property bool busy: false

    readonly property color foreground: Theme.dark ? "black" : "white"
    readonly property color fill: Theme.dark ? "white" : "black"

    font.family: Theme.fontFamily
    font.pixelSize: 15
    font.weight: Font.DemiBold
    leftPadding: 16
    rightPadding: 16
    topPadding: 11 + 4
    bottomPadding: 11 + 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    // The whole capsule fades: pressed a little, disabled clearly.
    opacity: pressed ? 0.85 : enabled ? 1 : 0.45

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Row {
            id: label
            anchors.centerIn: parent
            spacing: Theme.defaultSpacing

            Controls.BusyIndicator {
                objectName: "signInButtonSpinner"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.busy
                running: control.busy
                implicitWidth: 16
                implicitHeight: 16
                padding: 0
                palette.text: control.foreground
            }
            Text {
                objectName: "signInButtonText"
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                font: control.font
                color: control.foreground
            }
        }
    }

    background: Rectangle {
        objectName: "signInButtonBackground"
        implicitWidth: 80
        implicitHeight: 38
        radius: height / 2
        color: control.fill
    }

    FocusRing {
        shown: control.visualFocus
        targetRadius: control.height / 2
    }
}
