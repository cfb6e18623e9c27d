import QtQuick
import QtQuick.Window
import Orbenu
import Orbenu.ViewModels

// The window "Einstellungen": the settings while the sign-in gate is open, else the gate. The
// shell sizes it to what it shows (`content`), within the screen's work area; the settings scroll
// what does not fit. Closing it only hides it.
Window {
    id: window

    required property SettingsViewModel settingsViewModel
    required property LoginGateViewModel gateViewModel
    property ProductTourViewModel productTourViewModel: null
    property bool locked: false

    // What the window shows, and the least height that shows it usefully.
    readonly property Item content: window.locked ? gateView : settingsView
    readonly property size contentSize: Qt.size(content.implicitWidth, content.implicitHeight)
    readonly property size contentMinimumSize: window.locked
        ? Qt.size(gateView.minimumWidth, gateView.minimumHeight)
        : Qt.size(settingsView.implicitWidth, 360)

    signal quitRequested()

    objectName: "settings"
    title: qsTranslate("Localizable", "Einstellungen")
    width: 400
    height: 360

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
