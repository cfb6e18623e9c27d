pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion as Controls
import QtQuick.Templates as T
import Orbenu

// The inline form for a new project. It holds nothing itself: every edit goes out as a signal
// and comes back through the properties. The name field takes the focus when the form opens.
ColumnLayout {
    id: form

    property string name: ""
    property string colorHex: ""
    property string customer: ""
    property string notes: ""
    property bool hasDuplicateWarning: false
    // Whether the name holds more than spaces and tabs.
    property bool canConfirm: false
    property var swatchColors: []

    signal nameEdited(string text)
    signal colorChosen(string hex)
    signal customerEdited(string text)
    signal notesEdited(string text)
    signal confirmRequested()
    signal cancelRequested()

    spacing: 4

    onVisibleChanged: {
        if (visible) {
            nameField.forceActiveFocus()
        }
    }

    Controls.TextField {
        id: nameField
        objectName: "nameField"
        Layout.fillWidth: true
        Layout.topMargin: 4
        placeholderText: qsTranslate("Localizable", "Projektname")
        text: form.name
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        onTextEdited: form.nameEdited(text)
        onAccepted: form.confirmRequested()
    }

    // A warning only: creating a second project of the same name stays possible.
    Text {
        objectName: "duplicateWarning"
        Layout.fillWidth: true
        visible: form.hasDuplicateWarning
        text: qsTranslate("Localizable", "Es gibt bereits ein Projekt mit diesem Namen.")
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionSize
        color: Theme.orange
        wrapMode: Text.WordWrap
    }

    Controls.TextField {
        objectName: "customerField"
        Layout.fillWidth: true
        placeholderText: qsTranslate("Localizable", "Kunde (optional)")
        text: form.customer
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        onTextEdited: form.customerEdited(text)
        onAccepted: form.confirmRequested()
    }

    Controls.TextField {
        objectName: "notesField"
        Layout.fillWidth: true
        placeholderText: qsTranslate("Localizable", "Beschreibung (optional)")
        text: form.notes
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        onTextEdited: form.notesEdited(text)
        onAccepted: form.confirmRequested()
    }

    Row {
        objectName: "swatches"
        Layout.topMargin: 2
        Layout.bottomMargin: 2
        Layout.leftMargin: 2
        spacing: 8

        Repeater {
            model: form.swatchColors

            // A button: Tab reaches each colour and Space chooses it, as a click does.
            T.AbstractButton {
                id: swatch
                required property string modelData
                readonly property bool isChosen: swatch.modelData === form.colorHex
                objectName: "swatch_" + modelData
                width: 20
                height: 20
                padding: 0
                Accessible.name: modelData
                onClicked: form.colorChosen(swatch.modelData)

                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: Format.color(swatch.modelData)
                }
                // The ring of the chosen colour, 2 larger than the swatch on every side.
                Rectangle {
                    objectName: "ring"
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    radius: 12
                    color: "transparent"
                    border.width: swatch.isChosen ? 2 : 0
                    border.color: Theme.label
                    visible: swatch.isChosen
                }
                // Round, and outside the chosen colour's ring.
                FocusRing {
                    anchors.margins: -5
                    shown: swatch.visualFocus
                    targetRadius: 12
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.defaultSpacing

        Controls.Button {
            objectName: "cancelButton"
            text: qsTranslate("Localizable", "Abbrechen")
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            onClicked: form.cancelRequested()

            FocusRing {
                shown: parent.visualFocus
                targetRadius: 2
            }
        }
        Item {
            Layout.fillWidth: true
        }
        Controls.Button {
            objectName: "createButton"
            text: qsTranslate("Localizable", "Erstellen")
            highlighted: true
            enabled: form.canConfirm
            // Filled with the accent, the way a prominent button stands out.
            palette.button: Theme.accent
            palette.buttonText: "white"
            opacity: enabled ? 1 : 0.45
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            onClicked: form.confirmRequested()

            FocusRing {
                shown: parent.visualFocus
                targetRadius: 2
            }
        }
    }
}
