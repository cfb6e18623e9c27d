import QtQuick
import QtQuick.Layouts
import Orbenu

// Today's newest sessions, one line each; the rows come ready-made from the view model.
ColumnLayout {
    id: list

    // Rows as {id, rangeText, projectName, colorHex, durationText}.
    property var sessions: []

    spacing: 4

    Text {
        text: qsTranslate("Localizable", "Heute")
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionSize
        color: Theme.secondaryLabel
    }

    Repeater {
        objectName: "sessionRows"
        model: list.sessions

        RowLayout {
            id: sessionRow
            required property var modelData
            objectName: "sessionRow"
            Layout.fillWidth: true
            spacing: Theme.defaultSpacing

            TabularText {
                objectName: "rangeText"
                text: sessionRow.modelData.rangeText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                color: Theme.secondaryLabel
            }
            ColorDot {
                colorHex: sessionRow.modelData.colorHex
            }
            Text {
                objectName: "projectName"
                Layout.fillWidth: true
                text: sessionRow.modelData.projectName
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                color: Theme.label
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            TabularText {
                objectName: "durationText"
                text: sessionRow.modelData.durationText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadlineSize
                color: Theme.label
            }
        }
    }
}
