import QtQuick
import Orbenu
import Orbenu.ViewModels

// The content of the welcome window: the sign-in gate, and the window's own rule for when it
// is no longer needed (no cloud in this build, or the user is signed in).
Item {
    id: onboarding
    objectName: "onboardingWindowView"

    required property LoginGateViewModel viewModel

    // Asks the shell to close the welcome window.
    signal dismissRequested()
    signal quitRequested()

    readonly property bool onScreen: Window.window !== null && Window.window.visible

    implicitWidth: gateView.implicitWidth
    implicitHeight: gateView.implicitHeight

    function closeIfNotNeeded() {
        const kind = viewModel.authKind
        if (viewModel.isCloudConfigured && (kind === "loading" || kind === "signedOut"))
            return
        dismissRequested()
    }

    LoginGateView {
        id: gateView
        anchors.fill: parent
        viewModel: onboarding.viewModel
        onQuitRequested: onboarding.quitRequested()
    }

    onOnScreenChanged: {
        if (onScreen)
            closeIfNotNeeded()
    }
    Connections {
        target: onboarding.viewModel
        function onGateStateChanged() {
            onboarding.closeIfNotNeeded()
        }
    }
}
