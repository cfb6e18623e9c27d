pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion as Controls
import Orbenu

// The project switcher: work time pinned on top, the search field, then the recent projects
// or, while a search is typed, its hits, and the link to the new-project form.
ColumnLayout {
    id: switcher

    // Projects as {id, name, colorHex}.
    property var recentProjects: []
    property var searchResults: []
    property string activeProjectId: ""
    property string workTimeProjectId: ""
    property string searchText: ""
    // Whether the search text holds more than spaces and tabs.
    property bool isSearching: false

    signal projectSelected(string projectId)
    signal searchEdited(string text)
    signal createNewRequested()

    spacing: 4

    ProjectRowView {
        objectName: "workTimeRow"
        Layout.fillWidth: true
        name: qsTranslate("Localizable", "Arbeitszeit")
        colorHex: "2F6F5E"
        isActive: switcher.activeProjectId === switcher.workTimeProjectId
        onClicked: switcher.projectSelected(switcher.workTimeProjectId)
    }

    Controls.TextField {
        objectName: "searchField"
        Layout.fillWidth: true
        placeholderText: qsTranslate("Localizable", "Projekt suchen…")
        text: switcher.searchText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        onTextEdited: switcher.searchEdited(text)
    }

    Repeater {
        objectName: "projectRows"
        model: switcher.isSearching ? switcher.searchResults : switcher.recentProjects

        ProjectRowView {
            id: projectRow
            required property var modelData
            objectName: "projectRow"
            Layout.fillWidth: true
            name: projectRow.modelData.name
            colorHex: projectRow.modelData.colorHex
            isActive: projectRow.modelData.id === switcher.activeProjectId
            onClicked: switcher.projectSelected(projectRow.modelData.id)
        }
    }

    Text {
        objectName: "noMatches"
        visible: switcher.isSearching && switcher.searchResults.length === 0
        text: qsTranslate("Localizable", "Keine Treffer")
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionSize
        color: Theme.secondaryLabel
    }

    PlainTextButton {
        objectName: "newProjectButton"
        text: qsTranslate("Localizable", "+ Neues Projekt")
        font.pixelSize: Theme.captionSize
        textColor: Theme.secondaryLabel
        onClicked: switcher.createNewRequested()
    }
}
