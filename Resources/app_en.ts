<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>Localizable</name>
    <message>
        <source>Arbeitszeit</source>
        <translation>Work time</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Break</translation>
    </message>
    <message>
        <source>Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen.</source>
        <translation>No internet connection. Please check your connection and try again.</translation>
    </message>
    <message>
        <source>Sitzung abgelaufen oder keine Berechtigung. Bitte erneut anmelden.</source>
        <translation>Session expired or access denied. Please sign in again.</translation>
    </message>
    <message>
        <source>E-Mail oder Passwort ist falsch.</source>
        <translation>Email or password is incorrect.</translation>
    </message>
    <message>
        <source>Eingabe konnte nicht verarbeitet werden. Bitte Angaben prüfen.</source>
        <translation>The input could not be processed. Please check your entries.</translation>
    </message>
    <message>
        <source>Zu viele Versuche. Bitte kurz warten und erneut versuchen.</source>
        <translation>Too many attempts. Please wait a moment and try again.</translation>
    </message>
    <message>
        <source>Der Server ist momentan nicht erreichbar. Bitte später erneut versuchen.</source>
        <translation>The server cannot be reached right now. Please try again later.</translation>
    </message>
    <message>
        <source>Sie gehören diesem Workspace nicht mehr an. Bitten Sie einen Admin um erneuten Zugang oder sichern Sie Ihre Daten über den Export in den Einstellungen.</source>
        <translation>You are no longer a member of this workspace. Ask an admin for access again or back up your data with the export in the settings.</translation>
    </message>
    <message>
        <source>Unbekannter Fehler. Bitte erneut versuchen.</source>
        <translation>Unknown error. Please try again.</translation>
    </message>
    <message>
        <source>Orbenu öffnen</source>
        <translation>Open Orbenu</translation>
    </message>
    <message>
        <source>Einstellungen…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>Orbenu beenden</source>
        <translation>Quit Orbenu</translation>
    </message>
    <message>
        <source>Keine Verbindung zum Sync-Server. Die Synchronisation startet, sobald er erreichbar ist.</source>
        <translation>No connection to the sync server. Syncing starts as soon as it can be reached.</translation>
    </message>
    <message>
        <source>Einstellungen konnten nicht geladen werden.</source>
        <translation>The settings could not be loaded.</translation>
    </message>
    <message>
        <source>Nicht alle Änderungen konnten vor dem Abmelden mit der Cloud synchronisiert werden (z. B. keine Internetverbindung) — nicht gesicherte Zeiteinträge wurden beim Abmelden trotzdem gelöscht.</source>
        <translation>Not all changes could be synced to the cloud before signing out (e.g. no internet connection) — time entries that were not backed up were deleted anyway when signing out.</translation>
    </message>
</context>
<context>
    <name>StartFailureWindow</name>
    <message>
        <source>Orbenu kann seine Daten nicht öffnen.</source>
        <translation>Orbenu cannot open its data.</translation>
    </message>
    <message>
        <source>Datei: %1</source>
        <translation>File: %1</translation>
    </message>
    <message>
        <source>Der Ordner für die Datei fehlt und kann nicht angelegt werden.</source>
        <translation>The folder for the file is missing and cannot be created.</translation>
    </message>
    <message>
        <source>An der Stelle der Datei liegt ein Ordner oder etwas anderes als eine Datei.</source>
        <translation>A folder or something else that is not a file is in the file’s place.</translation>
    </message>
    <message>
        <source>Die Datei oder ihr Ordner ist schreibgeschützt, daher könnte Orbenu nichts speichern.</source>
        <translation>The file or its folder is read-only, so Orbenu could not save anything.</translation>
    </message>
    <message>
        <source>Die Datei kann nicht gelesen werden.</source>
        <translation>The file cannot be read.</translation>
    </message>
    <message>
        <source>Die Datei enthält keine Daten von Orbenu.</source>
        <translation>The file does not hold Orbenu’s data.</translation>
    </message>
    <message>
        <source>Die Datei ist beschädigt oder unvollständig.</source>
        <translation>The file is damaged or incomplete.</translation>
    </message>
    <message>
        <source>Die Datei ist eine Datenbank, aber nicht die von Orbenu.</source>
        <translation>The file is a database, but not Orbenu’s.</translation>
    </message>
    <message>
        <source>Die Datenbank meldet einen unbekannten Fehler.</source>
        <translation>The database reports an unknown error.</translation>
    </message>
    <message>
        <source>Die Datei wurde nicht verändert. Sichere oder ersetze sie und starte Orbenu dann erneut.</source>
        <translation>The file has not been changed. Back it up or replace it, then start Orbenu again.</translation>
    </message>
    <message>
        <source>Orbenu läuft bereits mit diesen Daten.</source>
        <translation>Orbenu is already running with this data.</translation>
    </message>
    <message>
        <source>Ein anderes laufendes Orbenu, etwa in einer anderen Sitzung, verwendet die Datei.</source>
        <translation>Another running Orbenu, for example in another session, is using the file.</translation>
    </message>
    <message>
        <source>Beende es zuerst und starte Orbenu dann erneut.</source>
        <translation>Quit it first, then start Orbenu again.</translation>
    </message>
    <message>
        <source>Beenden</source>
        <translation>Quit</translation>
    </message>
</context>
</TS>
