import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion as Controls
import Orbenu

// The cloud-sync status in one caption line: never synced, a spinner while a run goes, the
// time of the last success, or the failure in red; below it, in red, why a run asked for could
// not start.
ColumnLayout {
    id: line

    // "idle", "syncing", "succeeded" or "failed".
    property string kind: "idle"
    property date lastSyncAt
    property string failureMessage: ""
    // Why "Jetzt synchronisieren" could not start a run; empty otherwise.
    property string notice: ""

    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        spacing: 4

        Controls.BusyIndicator {
            objectName: "syncSpinner"
            visible: line.kind === "syncing"
            running: visible
            padding: 0
            implicitWidth: 14
            implicitHeight: 14
        }
        Text {
            objectName: "syncStatusText"
            Layout.fillWidth: true
            text: {
                switch (line.kind) {
                case "syncing":
                    return qsTranslate("Localizable", "Synchronisiere…")
                case "succeeded":
                    return qsTranslate("Localizable", "Cloud-Sync: zuletzt erfolgreich am %1")
                        .arg(Format.syncDate(line.lastSyncAt))
                case "failed":
                    return qsTranslate("Localizable", "Cloud-Sync fehlgeschlagen: %1")
                        .arg(line.failureMessage)
                default:
                    return qsTranslate("Localizable", "Cloud-Sync: noch nicht synchronisiert")
                }
            }
            font.family: Theme.fontFamily
            font.pixelSize: Theme.captionSize
            color: line.kind === "failed" ? Theme.red : Theme.secondaryLabel
            wrapMode: Text.Wrap
        }
    }
    Text {
        objectName: "syncNoticeText"
        Layout.fillWidth: true
        visible: line.notice.length > 0 && line.kind !== "syncing"
        text: line.notice
        font.family: Theme.fontFamily
        font.pixelSize: Theme.captionSize
        color: Theme.red
        wrapMode: Text.Wrap
    }
}
