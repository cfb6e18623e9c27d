import QtQuick
import Orbenu

// The keyboard focus mark: an accent ring just outside the item it is placed in, shown while
// `shown` (a control's `visualFocus`: focus that came from the keyboard, not from a click).
Rectangle {
    id: ring
    objectName: "focusRing"

    property bool shown: false
    // The corner radius of the item the ring goes round.
    property real targetRadius: 0
    readonly property real gap: 3

    anchors.fill: parent
    anchors.margins: -gap
    visible: shown
    radius: targetRadius > 0 ? targetRadius + gap : 0
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
}
