import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion as Controls
import Orbenu
import Orbenu.ViewModels

// The panel under the tray icon: the offer to switch tracking on, or the dashboard with the
// card, the project switcher or the new-project form, today's sessions and the footer.
Rectangle {
    id: panel
    objectName: "menuBarView"

    required property DashboardViewModel viewModel
    // The product tour drawn over the panel; none where the app offers no tour.
    property ProductTourViewModel productTourViewModel: null

    // The shell hides the panel, then opens the settings or quits.
    signal settingsRequested()
    signal quitRequested()

    readonly property real dailyGoalSeconds: 28800
    readonly property real contentWidth: 300

    // While the tour shows, the panel makes room for its card around the content.
    width: tourOverlay.requiredWidth
    implicitWidth: width
    implicitHeight: tourOverlay.requiredHeight
    height: implicitHeight
    color: Theme.windowBackground

    ColumnLayout {
        id: content
        x: (panel.width - panel.contentWidth) / 2 + 16
        y: 16
        width: panel.contentWidth - 32
        spacing: 8

        // Tracking was never switched on: one button to start, nothing else to do yet.
        ColumnLayout {
            objectName: "enableTrackingPanel"
            visible: !panel.viewModel.isTrackingEnabled
            Layout.fillWidth: true
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: qsTranslate("Localizable", "Zeiterfassung aktivieren")
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                color: Theme.label
                wrapMode: Text.WordWrap
            }
            Text {
                Layout.fillWidth: true
                text: qsTranslate("Localizable", "Einmalig aktivieren – danach läuft Orbenu dauerhaft automatisch weiter, auch nach einem Neustart.")
                font.family: Theme.fontFamily
                font.pixelSize: Theme.captionSize
                color: Theme.secondaryLabel
                wrapMode: Text.WordWrap
            }
            PillButtonStyle {
                objectName: "startButton"
                Layout.fillWidth: true
                role: "primary"
                iconName: "play.fill"
                text: qsTranslate("Localizable", "Start")
                onClicked: panel.viewModel.enableTracking()
            }
            Divider {}
            StatusLine {
                objectName: "trackingOffError"
                // A failed action says why first; a store that cannot be written stays shown.
                message: panel.viewModel.actionError || panel.viewModel.storageError
            }
            Divider {}
            Controls.Button {
                objectName: "trackingOffQuitButton"
                text: qsTranslate("Localizable", "Beenden")
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                onClicked: panel.quitRequested()

                FocusRing {
                    shown: parent.visualFocus
                    targetRadius: 2
                }
            }
        }

        ColumnLayout {
            objectName: "trackingContent"
            visible: panel.viewModel.isTrackingEnabled
            Layout.fillWidth: true
            spacing: 8

            ActiveEntryCardView {
                objectName: "activeEntryCard"
                Layout.fillWidth: true
                projectName: panel.viewModel.displayedProject.name ?? ""
                colorHex: panel.viewModel.displayedProject.colorHex ?? ""
                formattedTime: Format.hoursMinutes(panel.viewModel.activeEntrySeconds)
                formattedTimeSeconds: Format.secondsPart(panel.viewModel.activeEntrySeconds)
                isPaused: panel.viewModel.isPaused
                formattedTotalToday: Format.compactDuration(panel.viewModel.totalTodaySeconds)
                dailyGoalProgress: Math.min(panel.viewModel.totalTodaySeconds / panel.dailyGoalSeconds, 1)
                onTogglePauseRequested: panel.viewModel.togglePause()
            }

            Divider {}

            ProjectQuickSwitchView {
                objectName: "projectQuickSwitch"
                ProductTour.target: "project"
                visible: !panel.viewModel.isCreatingProject
                Layout.fillWidth: true
                recentProjects: panel.viewModel.recentProjects
                searchResults: panel.viewModel.searchResults
                activeProjectId: panel.viewModel.displayedProject.id ?? ""
                workTimeProjectId: panel.viewModel.workTimeProjectId
                searchText: panel.viewModel.searchText
                isSearching: panel.viewModel.isSearching
                onProjectSelected: projectId => panel.viewModel.selectProject(projectId)
                onSearchEdited: text => panel.viewModel.searchText = text
                onCreateNewRequested: panel.viewModel.beginCreateProject()
            }

            NewProjectFormView {
                objectName: "newProjectForm"
                visible: panel.viewModel.isCreatingProject
                Layout.fillWidth: true
                name: panel.viewModel.newProjectName
                colorHex: panel.viewModel.newProjectColorHex
                customer: panel.viewModel.newProjectCustomer
                notes: panel.viewModel.newProjectNotes
                hasDuplicateWarning: panel.viewModel.hasDuplicateNewProjectName
                canConfirm: panel.viewModel.canCreateProject
                swatchColors: panel.viewModel.projectColorPalette
                onNameEdited: text => panel.viewModel.newProjectName = text
                onColorChosen: hex => panel.viewModel.newProjectColorHex = hex
                onCustomerEdited: text => panel.viewModel.newProjectCustomer = text
                onNotesEdited: text => panel.viewModel.newProjectNotes = text
                onConfirmRequested: panel.viewModel.createProject()
                onCancelRequested: panel.viewModel.cancelCreateProject()
            }

            Divider {
                objectName: "sessionsDivider"
                visible: panel.viewModel.recentSessionRows.length > 0
            }
            TodayEntriesListView {
                objectName: "todayEntries"
                visible: panel.viewModel.recentSessionRows.length > 0
                Layout.fillWidth: true
                sessions: panel.viewModel.recentSessionRows
            }

            StatusLine {
                objectName: "actionError"
                // A failed action says why first; a store that cannot be written stays shown.
                message: panel.viewModel.actionError || panel.viewModel.storageError
            }

            Divider {}

            RowLayout {
                objectName: "footer"
                Layout.fillWidth: true
                spacing: Theme.defaultSpacing

                PlainTextButton {
                    objectName: "settingsButton"
                    ProductTour.target: "settings"
                    text: qsTranslate("Localizable", "Einstellungen…")
                    font.pixelSize: Theme.subheadlineSize
                    onClicked: panel.settingsRequested()
                }
                Item {
                    Layout.fillWidth: true
                }
                PlainTextButton {
                    objectName: "quitButton"
                    text: qsTranslate("Localizable", "Beenden")
                    font.pixelSize: Theme.subheadlineSize
                    onClicked: panel.quitRequested()
                }
            }
        }
    }

    // The tour covers the whole panel and points at the elements tagged with ProductTour.target;
    // without a tour view model it stays hidden.
    ProductTourOverlay {
        id: tourOverlay
        anchors.fill: parent
        viewModel: panel.productTourViewModel
        anchorRoot: panel
        panelWidth: panel.contentWidth
        panelHeight: content.implicitHeight + 32
    }
}
