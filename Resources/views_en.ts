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
</context>
</TS>
