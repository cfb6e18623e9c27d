<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>Localizable</name>
    <message>
        <source>Willkommen bei Orbenu</source>
        <translation>Welcome to Orbenu</translation>
    </message>
    <message>
        <source>Einstellungen</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>orbenu</source>
        <translation>orbenu</translation>
    </message>
    <message>
        <source>Orbenu</source>
        <translation>Orbenu</translation>
    </message>
    <message>
        <source>Anmeldestatus wird geprüft…</source>
        <translation>Checking sign-in status…</translation>
    </message>
    <message>
        <source>Anmelden oder registrieren</source>
        <translation>Sign in or sign up</translation>
    </message>
    <message>
        <source>Melde dich im Browser an oder erstelle dort in wenigen Sekunden dein Orbenu-Konto.</source>
        <translation>Sign in with your browser, or create your Orbenu account there in a few seconds.</translation>
    </message>
    <message>
        <source>Anmelden</source>
        <translation>Sign In</translation>
    </message>
    <message>
        <source>Anmeldung wird abgeschlossen…</source>
        <translation>Completing sign-in…</translation>
    </message>
    <message>
        <source>Orbenu beenden</source>
        <translation>Quit Orbenu</translation>
    </message>
</context>
</TS>
