import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion as Controls
import Orbenu
import Orbenu.ViewModels

// The content of the settings window: the general settings and, by build and sign-in, the
// note that cloud functions are missing or the account, cloud-sync and danger-zone cards.
// All state lives in the view model; the view binds the two settings to it and calls its
// actions.
Rectangle {
    id: root
    objectName: "settingsView"

    required property SettingsViewModel viewModel
    // The app's tour; the row that restarts it shows only when there is one.
    property ProductTourViewModel productTourViewModel: null

    // The window closes itself on this (before the tour starts over the panel).
    signal dismissRequested()

    readonly property bool showsAccountCards: viewModel.isCloudConfigured && viewModel.isSignedIn
    // The picker's entries in case order; only the automatic one is translated.
    readonly property var languageOptions: [
        { value: "system", text: qsTranslate("Localizable", "Automatisch (Systemsprache)") },
        { value: "german", text: "Deutsch" },
        { value: "english", text: "English" }
    ]

    width: 400
    implicitWidth: 400
    implicitHeight: Math.max(360, content.implicitHeight + 32)
    color: Theme.windowBackground

    function restartProductTour() {
        root.dismissRequested()
        root.productTourViewModel.restart()
    }

    Controls.ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: content.implicitHeight + 32
        Controls.ScrollBar.horizontal.policy: Controls.ScrollBar.AlwaysOff
        // Shown for as long as there is more to scroll to, not only while scrolling.
        Controls.ScrollBar.vertical.policy: contentHeight > height + 0.5
                                            ? Controls.ScrollBar.AlwaysOn
                                            : Controls.ScrollBar.AlwaysOff

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: scroll.availableWidth - 32
            spacing: 12

            SettingsWarningBanner {
                objectName: "loadErrorBanner"
                message: root.viewModel.loadError
            }
            SettingsWarningBanner {
                objectName: "signOutWarningBanner"
                message: root.viewModel.signOutSyncWarning
            }

            SettingsCard {
                objectName: "generalCard"
                title: qsTranslate("Localizable", "Allgemein")

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.defaultSpacing

                    SettingsRowLabel { text: qsTranslate("Localizable", "Beim Anmelden starten") }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                    Controls.Switch {
                        id: launchSwitch
                        objectName: "launchAtLoginSwitch"
                        padding: 0
                        Accessible.name: qsTranslate("Localizable", "Beim Anmelden starten")
                        checked: root.viewModel.launchAtLogin
                        onToggled: root.viewModel.launchAtLogin = checked

                        FocusRing {
                            parent: launchSwitch.indicator
                            shown: launchSwitch.visualFocus
                            targetRadius: 2
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.defaultSpacing

                    SettingsRowLabel { text: qsTranslate("Localizable", "Sprache") }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                    Controls.ComboBox {
                        id: languagePicker
                        objectName: "languagePicker"
                        Accessible.name: qsTranslate("Localizable", "Sprache")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                        implicitContentWidthPolicy: Controls.ComboBox.WidestText
                        model: root.languageOptions
                        textRole: "text"
                        valueRole: "value"
                        currentIndex: root.languageOptions.findIndex(
                                          option => option.value === root.viewModel.language)
                        onActivated: index => root.viewModel.language = root.languageOptions[index].value
                        // Room for the marks after the widest entry.
                        rightPadding: 28
                        // Drawn rather than the style's arrow image, as a menu picker's marks.
                        indicator: SymbolIcon {
                            x: languagePicker.width - width - 8
                            y: (languagePicker.height - height) / 2
                            name: "chevron.up.chevron.down"
                            color: Theme.secondaryLabel
                            size: 12
                        }

                        FocusRing {
                            shown: languagePicker.visualFocus
                            targetRadius: 2
                        }
                    }
                }

                RowLayout {
                    objectName: "productTourRow"
                    visible: root.productTourViewModel !== null
                    Layout.fillWidth: true
                    spacing: Theme.defaultSpacing

                    SettingsRowLabel { text: qsTranslate("Localizable", "App-Tour") }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                    PillButtonStyle {
                        objectName: "restartTourButton"
                        role: "secondary"
                        text: qsTranslate("Localizable", "Erneut starten")
                        onClicked: root.restartProductTour()
                    }
                }
            }

            SettingsCard {
                objectName: "cloudNotConfiguredCard"
                visible: !root.viewModel.isCloudConfigured
                title: qsTranslate("Localizable", "Konto")

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    SymbolIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "icloud.slash"
                        color: Theme.secondaryLabel
                        size: 15
                    }
                    Text {
                        objectName: "cloudNotConfiguredNote"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        text: qsTranslate("Localizable", "Cloud-Funktionen sind in diesem Build noch nicht eingerichtet.")
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.captionSize
                        color: Theme.secondaryLabel
                        wrapMode: Text.Wrap
                    }
                }
            }

            SettingsCard {
                objectName: "accountCard"
                visible: root.showsAccountCards
                title: qsTranslate("Localizable", "Konto")

                Text {
                    objectName: "signedInAs"
                    Layout.fillWidth: true
                    text: qsTranslate("Localizable", "Angemeldet als %1").arg(root.viewModel.userEmail)
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.calloutSize
                    color: Theme.label
                    wrapMode: Text.Wrap
                }
                PillButtonStyle {
                    objectName: "signOutButton"
                    role: "secondary"
                    text: qsTranslate("Localizable", "Abmelden")
                    enabled: !root.viewModel.isSigningOut
                    onClicked: root.viewModel.signOut()
                }
            }

            SettingsCard {
                objectName: "cloudSyncCard"
                visible: root.showsAccountCards
                title: qsTranslate("Localizable", "Cloud-Sync")

                SettingsSyncStatusLine {
                    Layout.fillWidth: true
                    kind: root.viewModel.syncKind
                    lastSyncAt: root.viewModel.lastSyncAt
                    failureMessage: root.viewModel.syncFailureMessage
                    notice: root.viewModel.syncNotice
                }
                PillButtonStyle {
                    objectName: "syncNowButton"
                    role: "secondary"
                    text: qsTranslate("Localizable", "Jetzt synchronisieren")
                    enabled: root.viewModel.syncKind !== "syncing"
                    // The run's outcome shows through the status line; nothing waits here.
                    onClicked: root.viewModel.syncNow()
                }
            }

            SettingsCard {
                objectName: "dangerZoneCard"
                visible: root.showsAccountCards
                title: qsTranslate("Localizable", "Gefahrenbereich")

                Text {
                    objectName: "deleteAccountError"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.viewModel.deleteAccountError
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.captionSize
                    color: Theme.red
                    wrapMode: Text.Wrap
                }
                PillButtonStyle {
                    objectName: "deleteAccountButton"
                    role: "destructive"
                    text: qsTranslate("Localizable", "Konto löschen…")
                    enabled: !root.viewModel.isDeletingAccount
                    onClicked: root.viewModel.showDeleteAccountConfirm = true
                }
            }
        }
    }

    SettingsDeleteAccountDialog {
        id: deleteDialog
        onConfirmed: root.viewModel.deleteAccount()
        // However it closes, the confirmation is over.
        onClosed: root.viewModel.showDeleteAccountConfirm = false
    }

    Connections {
        target: root.viewModel
        function onShowDeleteAccountConfirmChanged() {
            if (root.viewModel.showDeleteAccountConfirm)
                deleteDialog.open()
            else
                deleteDialog.close()
        }
    }
    Component.onCompleted: {
        if (root.viewModel.showDeleteAccountConfirm)
            deleteDialog.open()
    }
}
