import QtQuick
import QtQuick.Layouts
import Orbenu

// The card at the top of the dashboard: the project, the running entry's time with a pause or
// resume button, and today's total against the eight-hour goal.
Rectangle {
    id: card

    property string projectName: ""
    property string colorHex: ""
    property string formattedTime: "00:00"
    property string formattedTimeSeconds: "00"
    property bool isPaused: false
    property string formattedTotalToday: "0m"
    property real dailyGoalProgress: 0

    signal togglePauseRequested()

    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: Qt.rgba(Theme.controlBackground.r, Theme.controlBackground.g,
                   Theme.controlBackground.b, 0.6)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        RowLayout {
            spacing: 4
            Layout.fillWidth: true

            ColorDot {
                objectName: "cardColorDot"
                colorHex: card.colorHex
            }
            Text {
                objectName: "cardProjectName"
                Layout.fillWidth: true
                text: card.projectName
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                font.weight: Font.DemiBold
                color: Theme.label
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        RowLayout {
            objectName: "timeRow"
            ProductTour.target: "timer"
            Layout.fillWidth: true
            spacing: Theme.defaultSpacing

            Item {
                implicitWidth: time.implicitWidth + 1 + seconds.implicitWidth
                implicitHeight: time.implicitHeight

                TabularText {
                    id: time
                    objectName: "cardTime"
                    text: card.formattedTime
                    font.family: Theme.fontFamily
                    font.pixelSize: 30
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
                // The seconds sit on the big digits' baseline.
                TabularText {
                    id: seconds
                    objectName: "cardSeconds"
                    anchors.left: time.right
                    anchors.leftMargin: 1
                    anchors.baseline: time.baseline
                    text: ":" + card.formattedTimeSeconds
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.Medium
                    color: Theme.secondaryLabel
                }
            }
            Item {
                Layout.fillWidth: true
            }
            PillButtonStyle {
                objectName: "pauseButton"
                role: "secondary"
                text: card.isPaused ? qsTranslate("Localizable", "Weiter", "resume")
                                    : qsTranslate("Localizable", "Pause", "pause button")
                iconName: card.isPaused ? "play.fill" : "pause.fill"
                onClicked: card.togglePauseRequested()
            }
        }

        Divider {}

        ColumnLayout {
            objectName: "todaySection"
            ProductTour.target: "today"
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.defaultSpacing

                Text {
                    text: qsTranslate("Localizable", "Heute")
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySize
                    color: Theme.secondaryLabel
                }
                Item {
                    Layout.fillWidth: true
                }
                TabularText {
                    objectName: "cardTotalToday"
                    text: card.formattedTotalToday
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadlineSize
                    font.weight: Font.DemiBold
                    color: Theme.label
                }
            }
            Rectangle {
                objectName: "goalTrack"
                Layout.fillWidth: true
                implicitHeight: 5
                radius: 2.5
                color: Theme.progressTrack

                Rectangle {
                    objectName: "goalBar"
                    width: parent.width * Math.max(0, Math.min(card.dailyGoalProgress, 1))
                    height: parent.height
                    radius: parent.radius
                    color: Theme.green
                }
            }
        }
    }
}
