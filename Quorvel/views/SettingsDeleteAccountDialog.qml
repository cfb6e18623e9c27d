import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion as Controls
import QtQuick.Templates as T
import Orbenu

// The question before an account deletion. "Löschen" confirms; "Abbrechen", Escape or a
// click outside close it without a change.
Controls.Dialog {
    id: dialog
    objectName: "deleteAccountDialog"

    signal confirmed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    // A fixed content width, so the wrapped texts decide only the height.
    contentWidth: 288
    modal: true
    padding: 16
    header: null
    footer: null
    font.family: Theme.fontFamily

    // The window behind the question dims, so it reads as the one thing to answer.
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.2)
    }

    background: Rectangle {
        radius: 12
        color: Theme.windowBackground
        border.width: 1
        border.color: Theme.separator
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            objectName: "deleteDialogTitle"
            Layout.fillWidth: true
            text: qsTranslate("Localizable", "Konto endgültig löschen?")
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
            color: Theme.label
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "deleteDialogMessage"
            Layout.fillWidth: true
            text: qsTranslate("Localizable", "Alle Cloud-Daten werden entfernt. Lokal auf diesem Gerät gespeicherte Zeiten bleiben erhalten.")
            font.family: Theme.fontFamily
            font.pixelSize: Theme.calloutSize
            color: Theme.label
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            PillButtonStyle {
                objectName: "cancelDeleteButton"
                role: "secondary"
                text: qsTranslate("Localizable", "Abbrechen")
                onClicked: dialog.close()
            }
            PillButtonStyle {
                objectName: "confirmDeleteButton"
                role: "destructive"
                text: qsTranslate("Localizable", "Löschen")
                onClicked: {
                    dialog.confirmed()
                    dialog.close()
                }
            }
        }
    }
}
