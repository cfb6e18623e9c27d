pragma Singleton
import QtQuick

// Colours and type sizes shared by the panel and its parts. Dark mode follows the system
// palette's window colour.
QtObject {
    readonly property SystemPalette systemPalette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property bool dark: systemPalette.window.hslLightness < 0.5

    readonly property color accent: dark ? "#0A84FF" : "#007AFF"
    readonly property color green: dark ? "#30D158" : "#34C759"
    readonly property color red: dark ? "#FF453A" : "#FF3B30"
    readonly property color orange: dark ? "#FF9F0A" : "#FF9500"

    readonly property color windowBackground: dark ? "#323232" : "#ECECEC"
    readonly property color controlBackground: dark ? "#1E1E1E" : "#FFFFFF"
    readonly property color control: dark ? "#3A3A3C" : "#FFFFFF"

    readonly property color label: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondaryLabel: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.1)
    readonly property color progressTrack: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.08)

    readonly property string fontFamily: Application.font.family
    readonly property int headlineSize: 13
    readonly property int bodySize: 13
    readonly property int calloutSize: 12
    readonly property int subheadlineSize: 11
    readonly property int captionSize: 10
    readonly property int caption2Size: 10

    // Space between the items of a horizontal row when nothing else is asked for.
    readonly property int defaultSpacing: 8
}
