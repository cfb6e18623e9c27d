import QtQuick
import QtQuick.Window

// Hosts the dashboard panel in its own window: a frameless tool window by the tray icon, or a
// normal window where there is no tray.
Window {
    id: window

    required property var viewModel
    property url panelSource: "qrc:/Orbenu/MenuBarPanel.qml"
    readonly property Item panel: loader.item as Item

    signal quitRequested()
    signal settingsRequested()

    objectName: "panel"
    title: "Orbenu"
    width: panel ? panel.width : 300
    height: panel ? Math.max(1, panel.implicitHeight) : 1
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    Loader {
        id: loader
        focus: true
        Component.onCompleted: setSource(window.panelSource, { viewModel: window.viewModel })
    }

    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onQuitRequested() { window.quitRequested() }
        function onSettingsRequested() { window.settingsRequested() }
    }

    // One quit shortcut per window: two with the same keys in one window would both stay
    // silent. Spelled out, because some platform themes bind no keys to StandardKey.Quit.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: window.quitRequested()
    }
}
