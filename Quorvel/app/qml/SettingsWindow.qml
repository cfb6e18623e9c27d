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

    // The work area's height less room for the window manager's title bar and frame.
    readonly property real workAreaHeight: Screen.desktopAvailableHeight > 0
                                           ? Screen.desktopAvailableHeight - 48 : Infinity

    signal quitRequested()

    objectName: "settings"
    title: qsTranslate("Localizable", "Einstellungen")
    // Both sizes follow the content shown: the gate asks for more width than the settings'
    // fixed 400, and narrower it would be drawn below its own minimum.
    width: window.locked ? gateView.implicitWidth : settingsView.implicitWidth
    // Never taller than the work area, where it would run under a bottom panel or off the
    // screen and nothing could scroll to its lower part; the settings scroll instead.
    height: Math.max(200, Math.min(window.workAreaHeight,
                                   window.locked ? gateView.implicitHeight
                                                 : settingsView.implicitHeight))
    // One minimum for both: a minimum that changed with the content could hold the window at
    // the gate's width when the settings come back, as the new width may arrive first.
    minimumWidth: settingsView.implicitWidth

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
