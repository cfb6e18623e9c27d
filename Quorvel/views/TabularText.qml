pragma ComponentBehavior: Bound
import QtQuick
import Orbenu

// A short line of text whose digits all take the width of the widest digit, as tabular figures
// do: a running time keeps its width and place whatever the digits, also in fonts whose digits
// differ in width. (Qt 6.4 offers no way to ask a font for its tabular figures.) Each digit is
// centred in its cell; the other characters keep their own widths.
Item {
    id: root

    property string text: ""
    property font font
    property color color: Theme.label

    // The text in pieces: every digit alone, every run of other characters as one.
    readonly property var pieces: text.match(/[0-9]|[^0-9]+/g) ?? []
    readonly property real digitWidth: {
        let widest = 0
        for (let digit = 0; digit <= 9; ++digit) {
            widest = Math.max(widest, metrics.advanceWidth(String(digit)))
        }
        return widest
    }

    implicitWidth: row.implicitWidth
    implicitHeight: metrics.height
    baselineOffset: metrics.ascent

    FontMetrics {
        id: metrics
        font: root.font
    }

    Row {
        id: row

        Repeater {
            // By count, so that a changing time only changes the pieces' texts.
            model: root.pieces.length

            Text {
                required property int index
                readonly property string piece: root.pieces[index] ?? ""
                readonly property bool isDigit: piece.length === 1 && piece >= "0" && piece <= "9"
                width: isDigit ? root.digitWidth : implicitWidth
                horizontalAlignment: Text.AlignHCenter
                text: piece
                font: root.font
                color: root.color
            }
        }
    }
}
