import QtQuick
import QtQuick.Window
import Orbenu
import Orbenu.ViewModels

// The welcome window: the sign-in gate while the app waits for the user to sign in. The shell
// sizes it within the screen's work area; the gate scrolls what does not fit. Closing it only
// hides it (or minimises it, without a tray); the shell shows it again when the gate locks.
Window {
    id: window

    required property LoginGateViewModel viewModel

    // The least size that shows the gate whole.
    readonly property size contentMinimumSize: Qt.size(420, content.implicitHeight)

    signal quitRequested()

    objectName: "onboarding"
    title: qsTranslate("Localizable", "Willkommen bei Orbenu")
    width: 680
    height: 660

    OnboardingWindowView {
        id: content
        anchors.fill: parent
        viewModel: window.viewModel
        onDismissRequested: window.hide()
        onQuitRequested: window.quitRequested()
    }
}
