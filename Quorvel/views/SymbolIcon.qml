import QtQuick
import QtQuick.Shapes

// The few symbols the panel draws, on a 16-unit grid scaled to `size`.
Item {
    id: icon
    property string name: ""
    property color color: "black"
    property real size: 12

    implicitWidth: size
    implicitHeight: size

    Shape {
        width: 16
        height: 16
        scale: icon.size / 16
        transformOrigin: Item.TopLeft
        antialiasing: true

        ShapePath {
            strokeWidth: icon.name === "checkmark" ? 2.4 : 0
            strokeColor: icon.name === "checkmark" ? icon.color : "transparent"
            fillColor: icon.name === "checkmark" ? "transparent" : icon.color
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
                    default:
                        return ""
                    }
                }
            }
        }
    }
}
