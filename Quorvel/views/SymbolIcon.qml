import QtQuick
import QtQuick.Shapes

// The few symbols the panel and the settings window draw, on a 16-unit grid scaled to `size`.
// Filled shapes cut their inner marks out (odd-even fill); the line symbols are stroked.
Item {
    id: icon
    property string name: ""
    property color color: "black"
    property real size: 12

    readonly property bool stroked: name === "checkmark" || name === "icloud.slash"
                                    || name === "chevron.up.chevron.down"

    implicitWidth: size
    implicitHeight: size

    Shape {
        width: 16
        height: 16
        scale: icon.size / 16
        transformOrigin: Item.TopLeft
        antialiasing: true

        ShapePath {
            strokeWidth: icon.name === "checkmark" ? 2.4 : icon.stroked ? 1.3 : 0
            strokeColor: icon.stroked ? icon.color : "transparent"
            fillColor: icon.stroked ? "transparent" : icon.color
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg {
                path: {
                    switch (icon.name) {
                    case "play.fill":
                        return "M 3.5 1.5 L 14 8 L 3.5 14.5 Z"
                    case "pause.fill":
                        return "M 3 1.5 L 6.5 1.5 L 6.5 14.5 L 3 14.5 Z M 9.5 1.5 L 13 1.5 L 13 14.5 L 9.5 14.5 Z"
                    case "checkmark":
                        return "M 2.5 8.5 L 6.5 12.5 L 13.5 3.5"
                    case "exclamationmark.triangle.fill":
                        return "M 8 1.2 L 15.4 14.4 L 0.6 14.4 Z "
                             + "M 7.1 5.4 L 8.9 5.4 L 8.6 10.2 L 7.4 10.2 Z "
                             + "M 7.1 11.4 L 8.9 11.4 L 8.9 13.1 L 7.1 13.1 Z"
                    case "chevron.up.chevron.down":
                        return "M 5 6 L 8 3 L 11 6 M 5 10 L 8 13 L 11 10"
                    case "icloud.slash":
                        return "M 4.5 12.5 A 2.8 2.8 0 0 1 4.2 6.9 A 4 4 0 0 1 11.6 6.4 "
                             + "A 3.1 3.1 0 0 1 11.8 12.5 Z M 2 2 L 14 14"
                    default:
                        return ""
                    }
                }
            }
        }
    }
}
