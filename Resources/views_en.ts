<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>Localizable</name>
    <message>
        <source>Zeiterfassung aktivieren</source>
        <translation>Enable time tracking</translation>
    </message>
    <message>
        <source>Einmalig aktivieren – danach läuft Orbenu dauerhaft automatisch weiter, auch nach einem Neustart.</source>
        <translation>Enable once – after that Orbenu keeps running automatically, even after a restart.</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Beenden</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Einstellungen…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>Pause</source>
        <comment>pause button</comment>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Weiter</source>
        <comment>resume</comment>
        <translation>Resume</translation>
    </message>
    <message>
        <source>Heute</source>
        <translation>Today</translation>
    </message>
    <message>
        <source>Arbeitszeit</source>
        <translation>Work time</translation>
    </message>
    <message>
        <source>Projekt suchen…</source>
        <translation>Search projects…</translation>
    </message>
    <message>
        <source>Keine Treffer</source>
        <translation>No matches</translation>
    </message>
    <message>
        <source>+ Neues Projekt</source>
        <translation>+ New project</translation>
    </message>
    <message>
        <source>Projektname</source>
        <translation>Project name</translation>
    </message>
    <message>
        <source>Es gibt bereits ein Projekt mit diesem Namen.</source>
        <translation>A project with this name already exists.</translation>
    </message>
    <message>
        <source>Kunde (optional)</source>
        <translation>Customer (optional)</translation>
    </message>
    <message>
        <source>Beschreibung (optional)</source>
        <translation>Description (optional)</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Erstellen</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>Allgemein</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Beim Anmelden starten</source>
        <translation>Launch at login</translation>
    </message>
    <message>
        <source>Sprache</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Automatisch (Systemsprache)</source>
        <translation>Automatic (system language)</translation>
    </message>
    <message>
        <source>App-Tour</source>
        <translation>App tour</translation>
    </message>
    <message>
        <source>Erneut starten</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>Konto</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>Cloud-Funktionen sind in diesem Build noch nicht eingerichtet.</source>
        <translation>Cloud features are not set up in this build yet.</translation>
    </message>
    <message>
        <source>Angemeldet als %1</source>
        <translation>Signed in as %1</translation>
    </message>
    <message>
        <source>Abmelden</source>
        <translation>Sign out</translation>
    </message>
    <message>
        <source>Cloud-Sync</source>
        <translation>Cloud sync</translation>
    </message>
    <message>
        <source>Cloud-Sync: noch nicht synchronisiert</source>
        <translation>Cloud sync: not synced yet</translation>
    </message>
    <message>
        <source>Synchronisiere…</source>
        <translation>Syncing…</translation>
    </message>
    <message>
        <source>Cloud-Sync: zuletzt erfolgreich am %1</source>
        <translation>Cloud sync: last successful on %1</translation>
    </message>
    <message>
        <source>Cloud-Sync fehlgeschlagen: %1</source>
        <translation>Cloud sync failed: %1</translation>
    </message>
    <message>
        <source>Jetzt synchronisieren</source>
        <translation>Sync now</translation>
    </message>
    <message>
        <source>Gefahrenbereich</source>
        <translation>Danger zone</translation>
    </message>
    <message>
        <source>Konto löschen…</source>
        <translation>Delete account…</translation>
    </message>
    <message>
        <source>Konto endgültig löschen?</source>
        <translation>Delete account permanently?</translation>
    </message>
    <message>
        <source>Löschen</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Alle Cloud-Daten werden entfernt. Lokal auf diesem Gerät gespeicherte Zeiten bleiben erhalten.</source>
        <translation>All cloud data will be removed. Times stored locally on this device are kept.</translation>
    </message>
</context>
</TS>
