import QtQuick
import QtQuick.Window
import Orbenu
import Orbenu.ViewModels

// The window "Einstellungen": the settings while the sign-in gate is open, else the gate. Its
// height follows its content; closing it only hides it.
Window {
    id: window

    required property SettingsViewModel settingsViewModel
    required property LoginGateViewModel gateViewModel
    property ProductTourViewModel productTourViewModel: null
    property bool locked: false

    signal quitRequested()

    objectName: "settings"
    title: qsTranslate("Localizable", "Einstellungen")
    width: 400
    height: Math.max(200, window.locked ? gateView.implicitHeight : settingsView.implicitHeight)
    minimumWidth: 400

    SettingsView {
        id: settingsView
        anchors.fill: parent
        visible: !window.locked
        viewModel: window.settingsViewModel
        productTourViewModel: window.productTourViewModel
        onDismissRequested: window.hide()
    }

    LoginGateView {
        id: gateView
        anchors.fill: parent
        visible: window.locked
        viewModel: window.gateViewModel
        quitShortcutEnabled: false
        onQuitRequested: window.quitRequested()
    }

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: window.quitRequested()
    }
}
