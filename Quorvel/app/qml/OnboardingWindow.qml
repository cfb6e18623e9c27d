import QtQuick
import QtQuick.Window
import Orbenu

// The welcome window: the sign-in gate while the app waits for the user to sign in. Closing it
// only hides it; the shell shows it again when the gate locks.
Window {
    id: window

    required property LoginGateViewModel viewModel

    signal quitRequested()

    objectName: "onboarding"
    title: qsTranslate("Localizable", "Willkommen bei Orbenu")
    width: 680
    height: 660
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
