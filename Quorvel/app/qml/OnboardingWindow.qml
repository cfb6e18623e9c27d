import QtQuick
import QtQuick.Window
import Orbenu

// The welcome window: the sign-in gate while the app waits for the user to sign in. Closing it
// only hides it; the shell shows it again when the gate locks.
Window {
    id: window

    required property LoginGateViewModel viewModel

    // The work area's height less room for the window manager's title bar and frame.
    readonly property real workAreaHeight: Screen.desktopAvailableHeight > 0
                                           ? Screen.desktopAvailableHeight - 48 : Infinity

    signal quitRequested()

    objectName: "onboarding"
    title: qsTranslate("Localizable", "Willkommen bei Orbenu")
    width: 680
    // Lower on a work area too short for it, down to what the content needs.
    height: Math.max(minimumHeight, Math.min(660, window.workAreaHeight))
    minimumWidth: 420
    minimumHeight: content.implicitHeight

    OnboardingWindowView {
        id: content
        anchors.fill: parent
        viewModel: window.viewModel
        onDismissRequested: window.hide()
        onQuitRequested: window.quitRequested()
    }
}
