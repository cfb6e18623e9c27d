import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Orbenu

// The product tour over the panel: dims it, cuts a lit hole with a green ring around the
// element the current step is about, and shows the step's card with its buttons. Only the card
// takes clicks; the dimmed panel below gets every other one.
Item {
    id: overlay
    objectName: "productTourOverlay"

    // May be null where the app offers no tour; the overlay then stays hidden.
    required property ProductTourViewModel viewModel
    // Where the elements tagged with `ProductTour.target` are looked up.
    property Item anchorRoot: null
    property real spotlightPadding: 6
    property real cardWidth: 340

    readonly property string phase: viewModel ? viewModel.phaseName : "hidden"
    readonly property int stepIndex: viewModel ? viewModel.stepIndex : -1
    // The target's bounds in this item, without padding; empty when there is no spotlight.
    property rect targetRect: Qt.rect(0, 0, 0, 0)
    readonly property bool hasSpotlight: targetRect.width > 0 && targetRect.height > 0
    readonly property rect spotlightRect: ProductTourLayout.spotlightRect(targetRect,
                                                                          spotlightPadding)
    // A panel narrower than the card would cut its text off: the card keeps 8 pt to each side.
    readonly property real effectiveCardWidth: ProductTourLayout.cardWidth(cardWidth, width)
    readonly property point cardCenter: ProductTourLayout.cardCenter(targetRect, width, height,
                                                                     effectiveCardWidth)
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
    // the panel's size changes (a switcher giving way to the form changes the panel's height).
    function refreshTarget() {
        const key = overlay.viewModel ? overlay.viewModel.currentTarget : ""
        overlay.targetRect = key === "" || overlay.anchorRoot === null
            ? Qt.rect(0, 0, 0, 0)
            : ProductTourLayout.targetRect(overlay.anchorRoot, key, overlay)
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
        function onPhaseChanged() { overlay.refreshTarget() }
    }
    onWidthChanged: refreshTarget()
    onHeightChanged: refreshTarget()
    onAnchorRootChanged: refreshTarget()
    Component.onCompleted: refreshTarget()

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

    Item {
        id: card
        objectName: "tourCard"
        width: overlay.effectiveCardWidth
        height: column.implicitHeight + 32
        x: overlay.cardCenter.x - width / 2
        // The placement takes the card as 150 pt high; a taller card is kept inside the panel.
        y: ProductTourLayout.cardTop(overlay.cardCenter.y, height, overlay.height)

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
            // a spacer, the primary button. In a card narrowed to the
            // panel the longer rows do not fit; the primary button then moves to a second line
            // on the right rather than past the card's edge.
            GridLayout {
                id: buttonRow
                objectName: "tourButtons"
                Layout.fillWidth: true
                columnSpacing: Theme.defaultSpacing
                rowSpacing: Theme.defaultSpacing

                readonly property real oneLineWidth:
                    (skipButton.visible ? skipButton.implicitWidth + columnSpacing : 0)
                    + (endButton.visible ? endButton.implicitWidth + columnSpacing : 0)
                    + (backButton.visible ? backButton.implicitWidth + columnSpacing : 0)
                    + 8 + columnSpacing + primaryButton.implicitWidth
                readonly property bool wraps: oneLineWidth > column.width

                PillButtonStyle {
                    id: skipButton
                    objectName: "tourSkipButton"
                    Layout.row: 0
                    Layout.column: 0
                    visible: overlay.phase === "welcome"
                    role: "secondary"
                    text: "Überspringen"
                    onClicked: overlay.viewModel.finish()
                }
                PillButtonStyle {
                    id: endButton
                    objectName: "tourEndButton"
                    Layout.row: 0
                    Layout.column: 0
                    visible: overlay.phase === "step"
                    role: "secondary"
                    text: "Tour beenden"
                    onClicked: overlay.viewModel.finish()
                }
                PillButtonStyle {
                    id: backButton
                    objectName: "tourBackButton"
                    Layout.row: 0
                    Layout.column: 1
                    visible: overlay.phase === "step" && overlay.stepIndex >= 1
                    role: "secondary"
                    text: qsTranslate("ProductTour", "Zurück")
                    onClicked: overlay.viewModel.back()
                }
                Item {
                    Layout.row: 0
                    Layout.column: 2
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                }
                PillButtonStyle {
                    id: primaryButton
                    objectName: "tourPrimaryButton"
                    Layout.row: buttonRow.wraps ? 1 : 0
                    Layout.column: buttonRow.wraps ? 0 : 3
                    Layout.columnSpan: buttonRow.wraps ? 4 : 1
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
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
