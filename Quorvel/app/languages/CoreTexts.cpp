// Texts the core shows through its localization port. Listed here so that the translation
// tools keep them in the "Localizable" table (they never pass through a Qt call).
#include <QtGlobal>

namespace quorvel {

[[maybe_unused]] static const char* const kCoreTexts[] = {
    QT_TRANSLATE_NOOP("Localizable", "Arbeitszeit"),
    QT_TRANSLATE_NOOP("Localizable", "Pause"),
    QT_TRANSLATE_NOOP("Localizable",
                      "Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen."),
    QT_TRANSLATE_NOOP("Localizable",
                      "Sitzung abgelaufen oder keine Berechtigung. Bitte erneut anmelden."),
    QT_TRANSLATE_NOOP("Localizable", "E-Mail oder Passwort ist falsch."),
    QT_TRANSLATE_NOOP("Localizable",
                      "Eingabe konnte nicht verarbeitet werden. Bitte Angaben prüfen."),
    QT_TRANSLATE_NOOP("Localizable", "Zu viele Versuche. Bitte kurz warten und erneut versuchen."),
    QT_TRANSLATE_NOOP("Localizable",
                      "Der Server ist momentan nicht erreichbar. Bitte später erneut versuchen."),
    QT_TRANSLATE_NOOP("Localizable",
                      "Sie gehören diesem Workspace nicht mehr an. Bitten Sie einen Admin um "
                      "erneuten Zugang oder sichern Sie Ihre Daten über den Export in den "
                      "Einstellungen."),
    QT_TRANSLATE_NOOP("Localizable", "Unbekannter Fehler. Bitte erneut versuchen."),
};

}  // namespace quorvel
