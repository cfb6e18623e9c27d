import QtQuick
import QtQuick.Window
import Orbenu.ViewModels

// Hosts the dashboard panel in its own window: a frameless tool window by the tray icon, or a
// normal window where there is no tray. While the sign-in gate is closed it shows the gate
// instead. The shell sizes the window to what it shows (`content`): a size bound here, with its
// limits bound to it, would keep the first size under a window manager. What is shown gets no
// more height than the screen's work area leaves (`maximumContentHeight`) and scrolls the rest.
Window {
    id: window

    required property var viewModel
    // The product tour drawn over the panel; none in a shell without one.
    property var productTourViewModel: null
    property url panelSource: "qrc:/Orbenu/MenuBarView.qml"
    readonly property Item panel: loader.item as Item
    // The sign-in gate, shown in place of the panel while `locked`; none in a shell without one.
    property LoginGateViewModel gateViewModel: null
    property bool locked: false
    readonly property Item content: content
    // Set by the shell from the screen's work area.
    property real maximumContentHeight: Infinity

    signal quitRequested()
    signal settingsRequested()
    signal hideRequested()

    objectName: "panel"
    title: "Orbenu"
    width: 300
    height: 1

    Item {
        id: content
        readonly property Item shown: (gateLoader.item as Item) ?? (loader.item as Item)
        width: shown ? shown.width : 0
        implicitHeight: shown ? shown.height : 0

        Loader {
            id: loader
            height: (item as Item) ? Math.min((item as Item).implicitHeight, window.maximumContentHeight) : 0
            focus: !gateLoader.wanted
            visible: !gateLoader.wanted
            Component.onCompleted: setSource(window.panelSource, { viewModel: window.viewModel })
        }

        Loader {
            id: gateLoader
            readonly property bool wanted: window.locked && window.gateViewModel !== null
            height: (item as Item) ? Math.min((item as Item).implicitHeight, window.maximumContentHeight) : 0
            focus: wanted
            onWantedChanged: update()
            Component.onCompleted: update()
            function update() {
                if (wanted) {
                    // The window has its own quit shortcut.
                    setSource("qrc:/Orbenu/LoginGateView.qml", {
                        objectName: "panelGateView",
                        viewModel: window.gateViewModel,
                        quitShortcutEnabled: false
                    })
                } else {
                    source = ""
                }
            }
        }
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

    Connections {
        target: gateLoader.item
        ignoreUnknownSignals: true
        function onQuitRequested() { window.quitRequested() }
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
