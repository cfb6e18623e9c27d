import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion as Controls
import Orbenu
import Orbenu.ViewModels

// Stands in for the app's content while the sign-in gate is closed: a spinner while the stored
// session is checked, the sign-in screen once the user is signed out, nothing when signed in.
// It keeps no state of its own; everything follows the view model.
Rectangle {
    id: gate
    objectName: "loginGateView"

    required property LoginGateViewModel viewModel
    // A window that has its own quit shortcut turns this one off: two shortcuts with the same
    // keys in one window cancel each other out.
    property bool quitShortcutEnabled: true

    // The shell runs the app's quit path (with its final flush).
    signal quitRequested()

    readonly property string authKind: viewModel.authKind
    readonly property int minimumWidth: 420
    readonly property int minimumHeight: Math.max(340, signInContent.implicitHeight + 40)

    implicitWidth: 440
    implicitHeight: Math.max(360, signInContent.implicitHeight + 40)
    color: Theme.windowBackground

    component Header: Row {
        objectName: "gateHeader"
        spacing: 6
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTranslate("Localizable", "Orbenu")

        GateSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "clock.badge.checkmark"
            color: Theme.accent
            size: 16
        }
        Text {
            objectName: "gateWordmark"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTranslate("Localizable", "orbenu")
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.secondaryLabel
        }
    }

    component QuitButton: PlainTextButton {
        objectName: "gateQuitButton"
        text: qsTranslate("Localizable", "Orbenu beenden")
        font.pixelSize: Theme.captionSize
        textColor: Theme.secondaryLabel
    }

    // Checking the stored session.
    ColumnLayout {
        id: loadingContent
        objectName: "gateLoadingContent"
        visible: gate.authKind === "loading"
        anchors.centerIn: parent
        spacing: 14

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTranslate("Localizable", "Anmeldestatus wird geprüft…")

            Header {
                Layout.alignment: Qt.AlignHCenter
            }
            Controls.BusyIndicator {
                objectName: "gateLoadingSpinner"
                Layout.alignment: Qt.AlignHCenter
                running: loadingContent.visible
                implicitWidth: 32
                implicitHeight: 32
            }
            Text {
                objectName: "gateLoadingText"
                Layout.alignment: Qt.AlignHCenter
                text: qsTranslate("Localizable", "Anmeldestatus wird geprüft…")
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryLabel
            }
        }
        QuitButton {
            onClicked: gate.quitRequested()
            Layout.alignment: Qt.AlignHCenter
        }
    }

    // Signed out: one button that opens the sign-in page in the browser. In a window too low
    // for all of it the introduction scrolls, and the button and the way out stay in view.
    ColumnLayout {
        id: signInContent
        objectName: "gateSignInContent"
        visible: gate.authKind === "signedOut"
        // Whole pixels, as a centring anchor would place it.
        x: Math.round((gate.width - width) / 2)
        y: Math.round(Math.max(20, (gate.height - height) / 2))
        width: Math.min(380, gate.width) - 80
        height: Math.min(implicitHeight, Math.max(0, gate.height - 40))
        spacing: 20

        Flickable {
            id: intro
            objectName: "gateIntro"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: introContent.implicitHeight
            Layout.maximumHeight: introContent.implicitHeight
            contentWidth: width
            contentHeight: introContent.implicitHeight
            readonly property bool scrolls: contentHeight > height + 0.5
            interactive: scrolls
            clip: scrolls
            boundsBehavior: Flickable.StopAtBounds
            // Beside the column rather than over its text.
            Controls.ScrollBar.vertical: Controls.ScrollBar {
                objectName: "gateIntroScrollBar"
                parent: gate
                x: signInContent.x + signInContent.width + 8
                y: signInContent.y + intro.y
                height: intro.height
                policy: intro.scrolls ? Controls.ScrollBar.AlwaysOn : Controls.ScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: introContent
                width: intro.width
                spacing: 20

                Header {
                    Layout.alignment: Qt.AlignHCenter
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        objectName: "gateTitle"
                        Layout.fillWidth: true
                        text: qsTranslate("Localizable", "Anmelden oder registrieren")
                        font.family: Theme.fontFamily
                        font.pixelSize: 30
                        font.weight: Font.DemiBold
                        color: Theme.label
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                    }
                    Text {
                        objectName: "gateSubtitle"
                        Layout.fillWidth: true
                        text: qsTranslate("Localizable", "Melde dich im Browser an oder erstelle dort in wenigen Sekunden dein Orbenu-Konto.")
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        color: Theme.secondaryLabel
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                    }
                }
            }
        }
        MonochromePillButton {
            objectName: "signInButton"
            Layout.fillWidth: true
            text: qsTranslate("Localizable", "Anmelden")
            busy: gate.viewModel.isCompletingSignIn
            enabled: !gate.viewModel.isCompletingSignIn
            onClicked: gate.viewModel.startBrowserSignIn()
        }
        Text {
            objectName: "completingNote"
            Layout.fillWidth: true
            visible: gate.viewModel.isCompletingSignIn
            text: qsTranslate("Localizable", "Anmeldung wird abgeschlossen…")
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            color: Theme.secondaryLabel
            horizontalAlignment: Text.AlignHCenter
        }
        RowLayout {
            objectName: "authErrorRow"
            Layout.fillWidth: true
            visible: gate.viewModel.authError !== ""
            spacing: 4

            GateSymbol {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: "exclamationmark.circle.fill"
                color: Theme.red
                size: 11
            }
            Text {
                objectName: "authErrorText"
                Layout.fillWidth: true
                text: gate.viewModel.authError
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                color: Theme.red
                horizontalAlignment: Text.AlignLeft
                wrapMode: Text.WordWrap
            }
        }
        QuitButton {
            onClicked: gate.quitRequested()
            Layout.alignment: Qt.AlignHCenter
        }
    }

    // Return presses "Anmelden", except while a sign-in completes.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: gate.visible && gate.authKind === "signedOut" && !gate.viewModel.isCompletingSignIn
        onActivated: gate.viewModel.startBrowserSignIn()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        enabled: gate.visible && gate.quitShortcutEnabled && gate.authKind !== "signedIn"
        onActivated: gate.quitRequested()
    }
}
