pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Orbenu

// The window "Einstellungen": the settings while the sign-in gate is open, else the gate. Its
// height follows its content; closing it only hides it.
Window {
    id: window

    required property var settingsViewModel
    required property var gateViewModel
    property var productTourViewModel: null
    property bool locked: false

    signal quitRequested()

    objectName: "settings"
    title: qsTranslate("Localizable", "Einstellungen")
    width: 400
    height: Math.max(200, loader.item ? (loader.item as Item).implicitHeight : 200)
    minimumWidth: 400

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: window.locked ? gateComponent : settingsComponent
    }

    Component {
        id: settingsComponent
        SettingsView {
            viewModel: window.settingsViewModel
            productTourViewModel: window.productTourViewModel
            onDismissRequested: window.hide()
        }
    }

    Component {
        id: gateComponent
        LoginGateView {
            viewModel: window.gateViewModel
            quitShortcutEnabled: false
            onQuitRequested: window.quitRequested()
        }
    }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: window.quitRequested()
    }
}
