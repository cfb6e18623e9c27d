import QtQuick
import QtQuick.Shapes

// The two symbols of the sign-in gate, on a 16-unit grid scaled to `size`: the clock with a
// check mark of the header and the filled exclamation circle of the error row.
Item {
    id: icon
    property string name: ""
    property color color: "black"
    property real size: 16

    implicitWidth: size
    implicitHeight: size

    Shape {
        width: 16
        height: 16
        scale: icon.size / 16
        transformOrigin: Item.TopLeft
        antialiasing: true

        // The circle: a ring for the clock, a disc with the mark cut out for the error.
        ShapePath {
            fillRule: ShapePath.OddEvenFill
            strokeWidth: 0
            strokeColor: "transparent"
            fillColor: icon.color
            PathSvg {
                path: icon.name === "exclamationmark.circle.fill"
                      ? "M 8 0.5 A 7.5 7.5 0 1 1 7.99 0.5 Z M 7 3.5 L 9 3.5 L 8.7 9.5 L 7.3 9.5 Z M 8 10.6 A 1.1 1.1 0 1 1 7.99 10.6 Z"
                      : "M 7 1 A 6.5 6.5 0 1 1 6.99 1 Z M 7 2.6 A 4.9 4.9 0 1 0 7.01 2.6 Z M 6.3 4 L 7.7 4 L 7.7 7.3 L 10 8.6 L 9.3 9.8 L 6.3 8.1 Z"
            }
        }
        // The check mark at the lower right of the clock.
        ShapePath {
            strokeWidth: icon.name === "clock.badge.checkmark" ? 1.8 : 0
            strokeColor: icon.name === "clock.badge.checkmark" ? icon.color : "transparent"
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg {
                path: icon.name === "clock.badge.checkmark" ? "M 10.5 12.5 L 12.3 14.3 L 15.3 10.5" : ""
            }
        }
    }
}
