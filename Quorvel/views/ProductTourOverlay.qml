import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Orbenu

import Orbenu.ViewModels
// The product tour over the panel: dims it, cuts a lit hole with a green ring around the
// element the current step is about, and shows the step's card with its buttons. Only the card
// takes clicks; the dimmed panel below gets every other one. The keyboard stays in the card:
// Tab and Shift+Tab go round its buttons, never to the panel's controls under the dimming.
// The card keeps its whole width and one row of buttons; the panel makes the room for it
// (`requiredWidth`, `requiredHeight`) rather than cut it off or let it cover its target.
Item {
    id: overlay
    objectName: "productTourOverlay"

    // May be null where the app offers no tour; the overlay then stays hidden.
    required property ProductTourViewModel viewModel
    // Where the elements tagged with `ProductTour.target` are looked up.
    property Item anchorRoot: null
    // The panel's own size, without the room made for the card.
    property real panelWidth: width
    property real panelHeight: height
    property real spotlightPadding: 6
    property real cardWidth: 340

    readonly property string phase: viewModel ? viewModel.phaseName : "hidden"
    readonly property int stepIndex: viewModel ? viewModel.stepIndex : -1
    readonly property bool active: phase !== "hidden"
    // The target's bounds in this item, without padding; empty when there is no spotlight.
    property rect targetRect: Qt.rect(0, 0, 0, 0)
    readonly property bool hasSpotlight: targetRect.width > 0 && targetRect.height > 0
    readonly property rect spotlightRect: ProductTourLayout.spotlightRect(targetRect,
                                                                          spotlightPadding)
    // Set by placeCard(): as a binding it would read the layouts' sizes while they settle.
    property rect cardRect: Qt.rect(0, 0, 0, 0)
    // The panel's size while the card shows: wide enough for the whole card, and high enough
    // for it below its target where it fits neither below nor above within the panel.
    readonly property real requiredWidth: visible
                                          ? ProductTourLayout.overlayWidth(panelWidth, card.width)
                                          : panelWidth
    readonly property real requiredHeight: visible
                                           ? ProductTourLayout.overlayHeight(cardRect, panelHeight)
                                           : panelHeight
    readonly property color tertiaryLabel: Theme.dark ? Qt.rgba(1, 1, 1, 0.26)
                                                      : Qt.rgba(0, 0, 0, 0.26)

    visible: opacity > 0
    opacity: phase === "hidden" ? 0 : 1
    Behavior on opacity {
        NumberAnimation {
            duration: 150
            easing.type: Easing.InOutQuad
        }
    }

    // Positions of other items are not bindable; look the target up again whenever the step or
    // the panel's size changes (a switcher giving way to the form changes the panel's height),
    // and once more with each frame's finished layout while the tour shows.
    function refreshTarget() {
        const key = overlay.viewModel ? overlay.viewModel.currentTarget : ""
        const rect = key === "" || overlay.anchorRoot === null
            ? Qt.rect(0, 0, 0, 0)
            : ProductTourLayout.targetRect(overlay.anchorRoot, key, overlay)
        if (!overlay.sameRect(rect, overlay.targetRect)) {
            overlay.targetRect = rect
        }
    }

    function placeCard() {
        const rect = ProductTourLayout.cardRect(overlay.targetRect,
                                                Qt.size(card.width, card.height), overlay.width,
                                                overlay.panelHeight)
        if (!overlay.sameRect(rect, overlay.cardRect)) {
            overlay.cardRect = rect
        }
    }

    function sameRect(a, b) {
        return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height
    }

    // The card's buttons that show, in their row's order.
    function cardButtons() {
        const shown = []
        for (const button of [skipButton, endButton, backButton, primaryButton]) {
            if (button.visible) {
                shown.push(button)
            }
        }
        return shown
    }
    // Tab and Shift+Tab go round the card's buttons.
    function moveFocus(forward) {
        const buttons = cardButtons()
        if (buttons.length === 0) {
            return
        }
        const current = buttons.findIndex(button => button.activeFocus)
        const next = current < 0 ? (forward ? 0 : buttons.length - 1)
                                 : (current + (forward ? 1 : buttons.length - 1)) % buttons.length
        buttons[next].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
    // A card that appears, or loses the button that had the focus, hands it to its main button,
    // marked, so that Space acts on what the user sees.
    function keepFocusInCard() {
        if (overlay.active && !overlay.cardButtons().some(button => button.activeFocus)) {
            primaryButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    function roundedRectPath(r, radius) {
        const k = Math.min(radius, r.width / 2, r.height / 2)
        const right = r.x + r.width
        const bottom = r.y + r.height
        return "M " + (r.x + k) + " " + r.y
            + " H " + (right - k) + " A " + k + " " + k + " 0 0 1 " + right + " " + (r.y + k)
            + " V " + (bottom - k) + " A " + k + " " + k + " 0 0 1 " + (right - k) + " " + bottom
            + " H " + (r.x + k) + " A " + k + " " + k + " 0 0 1 " + r.x + " " + (bottom - k)
            + " V " + (r.y + k) + " A " + k + " " + k + " 0 0 1 " + (r.x + k) + " " + r.y + " Z"
    }

    Connections {
        target: overlay.viewModel
        function onPhaseChanged() {
            overlay.refreshTarget()
            focusCheck.restart()
        }
    }
    // Once the buttons of the new phase show or hide.
    Timer {
        id: focusCheck
        interval: 0
        onTriggered: overlay.keepFocusInCard()
    }
    Connections {
        target: overlay.Window.window
        enabled: overlay.visible
        function onAfterAnimating() { overlay.refreshTarget() }
    }
    onWidthChanged: {
        refreshTarget()
        placeCard()
    }
    onHeightChanged: refreshTarget()
    onPanelHeightChanged: {
        refreshTarget()
        placeCard()
    }
    onTargetRectChanged: placeCard()
    onAnchorRootChanged: refreshTarget()
    onVisibleChanged: keepFocusInCard()
    Component.onCompleted: {
        refreshTarget()
        placeCard()
    }

    // The window's Tab would walk on to the panel's controls under the dimming.
    Shortcut {
        sequence: "Tab"
        context: Qt.WindowShortcut
        enabled: overlay.active
        onActivated: overlay.moveFocus(true)
    }
    Shortcut {
        sequences: ["Backtab", "Shift+Tab"]
        context: Qt.WindowShortcut
        enabled: overlay.active
        onActivated: overlay.moveFocus(false)
        // On X11 Shift+Tab matches both sequences.
        onActivatedAmbiguously: overlay.moveFocus(false)
    }

    // The dimming with the hole: the outer rectangle and the rounded hole as one path whose
    // odd-even fill leaves the hole clear. Shapes take no clicks.
    Shape {
        objectName: "tourDimming"
        anchors.fill: parent

        ShapePath {
            fillColor: Qt.rgba(0, 0, 0, 0.55)
            fillRule: ShapePath.OddEvenFill
            strokeWidth: -1
            PathSvg {
                path: "M 0 0 H " + overlay.width + " V " + overlay.height + " H 0 Z"
                      + (overlay.hasSpotlight
                         ? " " + overlay.roundedRectPath(overlay.spotlightRect, 10) : "")
            }
        }
    }

    // The green ring along the inside of the hole's edge.
    Rectangle {
        objectName: "tourSpotlightRing"
        visible: overlay.hasSpotlight
        x: overlay.spotlightRect.x
        y: overlay.spotlightRect.y
        width: overlay.spotlightRect.width
        height: overlay.spotlightRect.height
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: Theme.green
    }

    FocusScope {
        id: card
        objectName: "tourCard"
        // Never narrower than the one row of buttons.
        width: Math.max(overlay.cardWidth, buttonRow.implicitWidth + 32)
        height: column.implicitHeight + 32
        x: overlay.cardRect.x
        y: overlay.cardRect.y
        onWidthChanged: overlay.placeCard()
        onHeightChanged: overlay.placeCard()

        // A soft shadow below the card, drawn as widening translucent layers.
        Repeater {
            model: 4
            Rectangle {
                required property int index
                x: -(index + 1) * 2
                y: 4 - (index + 1) * 2
                width: parent.width + (index + 1) * 4
                height: parent.height + (index + 1) * 4
                radius: 14 + (index + 1) * 2
                color: Qt.rgba(0, 0, 0, 0.25 / 4)
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 14
            color: Theme.windowBackground
        }

        // The card is the overlay's only interactive part: a click on its blank area must not
        // reach the panel below.
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: card.width - 32
            spacing: 8

            Text {
                objectName: "tourTitle"
                Layout.fillWidth: true
                // The tour's own texts stand as they are in every language.
                text: overlay.phase === "welcome" ? "Willkommen bei Orbenu 👋"
                    : overlay.phase === "completion" ? "Du bist bereit 🎉"
                    : overlay.viewModel?.currentTitle ?? ""
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.label
                wrapMode: Text.WordWrap
            }
            Text {
                objectName: "tourBody"
                Layout.fillWidth: true
                text: overlay.phase === "welcome"
                      ? "In weniger als einer Minute zeigen wir dir die wichtigsten Funktionen."
                      : overlay.phase === "completion"
                        ? "Du kennst jetzt die wichtigsten Funktionen von Orbenu."
                        : overlay.viewModel?.currentBody ?? ""
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.secondaryLabel
                wrapMode: Text.WordWrap
            }
            Text {
                objectName: "tourStepCounter"
                visible: overlay.phase === "step"
                text: qsTranslate("ProductTour", "Schritt %1 von %2")
                      .arg(overlay.stepIndex + 1).arg(overlay.viewModel?.stepCount ?? 0)
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2Size
                color: overlay.tertiaryLabel
            }

            // One row: finish (skipping on the welcome card, ending on a step; never both), back,
            // a spacer, the primary button.
            RowLayout {
                id: buttonRow
                objectName: "tourButtons"
                Layout.fillWidth: true
                spacing: Theme.defaultSpacing

                PillButtonStyle {
                    id: skipButton
                    objectName: "tourSkipButton"
                    visible: overlay.phase === "welcome"
                    role: "secondary"
                    text: "Überspringen"
                    onClicked: overlay.viewModel.finish()
                }
                PillButtonStyle {
                    id: endButton
                    objectName: "tourEndButton"
                    visible: overlay.phase === "step"
                    role: "secondary"
                    text: "Tour beenden"
                    onClicked: overlay.viewModel.finish()
                }
                PillButtonStyle {
                    id: backButton
                    objectName: "tourBackButton"
                    visible: overlay.phase === "step" && overlay.stepIndex >= 1
                    role: "secondary"
                    text: qsTranslate("ProductTour", "Zurück")
                    onClicked: overlay.viewModel.back()
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                }
                PillButtonStyle {
                    id: primaryButton
                    objectName: "tourPrimaryButton"
                    role: "primary"
                    text: overlay.phase === "welcome" ? qsTranslate("ProductTour", "Tour starten")
                        : overlay.phase === "step" ? qsTranslate("ProductTour", "Weiter")
                        : qsTranslate("ProductTour", "Orbenu verwenden")
                    onClicked: {
                        if (overlay.phase === "welcome") {
                            overlay.viewModel.start()
                        } else if (overlay.phase === "step") {
                            overlay.viewModel.next()
                        } else {
                            overlay.viewModel.finish()
                        }
                    }
                }
            }
        }
    }
}
