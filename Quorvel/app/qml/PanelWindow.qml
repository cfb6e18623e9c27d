import QtQuick
import QtQuick.Window

// Hosts the dashboard panel in its own window: a frameless tool window by the tray icon, or a
// normal window where there is no tray. The shell sizes the window to the panel: a size bound
// here, with its limits bound to it, would keep the first size under a window manager.
Window {
    id: window

    required property var viewModel
    // The product tour drawn over the panel; none in a shell without one.
    property var productTourViewModel: null
    property url panelSource: "qrc:/Orbenu/MenuBarView.qml"
    readonly property Item panel: loader.item as Item

    signal quitRequested()
    signal settingsRequested()
    signal hideRequested()

    objectName: "panel"
    title: "Orbenu"
    width: 300
    height: 1

    Loader {
        id: loader
        focus: true
        Component.onCompleted: setSource(window.panelSource, { viewModel: window.viewModel })
    }

    Binding {
        target: loader.item
        property: "productTourViewModel"
        value: window.productTourViewModel
        when: loader.item !== null && window.productTourViewModel !== null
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

    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        onActivated: window.hideRequested()
    }
}
