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
</context>
</TS>
