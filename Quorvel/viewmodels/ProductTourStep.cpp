/*
 * Supplies the tour's cards as plain values and turns a card's target into the text key the views
 * match on. The view model takes a new list when it shows the welcome card and walks it by index,
 * so the order here is the order on screen.
 */
#include "viewmodels/ProductTourStep.h"

namespace quorvel {

QString productTourTargetKey(ProductTourTarget target) {
    // Without a default label, compilers that check switches over enums can report a target added
    // without a key.
    switch (target) {
        case ProductTourTarget::timer:
            return QStringLiteral("timer");
        case ProductTourTarget::project:
            return QStringLiteral("project");
        case ProductTourTarget::today:
            return QStringLiteral("today");
        case ProductTourTarget::settings:
            return QStringLiteral("settings");
    }
    // Reached only by a value outside the enumerators; the empty key then reads like a step
    // without a target.
    return {};
}

std::vector<ProductTourStep> ProductTourStep::tourSteps(bool isCloudConfigured) {
    // Position matters, not the id: the view model starts at index 0 and shows the completion card
    // after the last entry.
    std::vector<ProductTourStep> steps{
        {
            .id = ProductTourStepID::timer,
            .title = QStringLiteral("Dein Timer"),
            .body = QStringLiteral("Hier siehst du deine aktuell erfasste Arbeitszeit. Mit Pause "
                                   "kannst du die Zeiterfassung jederzeit unterbrechen."),
            .target = ProductTourTarget::timer,
        },
        {
            .id = ProductTourStepID::project,
            .title = QStringLiteral("Projekt auswählen"),
            .body = QStringLiteral(
                "Wähle aus, welchem Projekt deine aktuelle Arbeitszeit zugeordnet werden soll. "
                "Falls noch kein Projekt vorhanden ist: Über \"Neues Projekt\" kannst du dein "
                "erstes Projekt erstellen."),
            .target = ProductTourTarget::project,
        },
        {
            .id = ProductTourStepID::today,
            .title = QStringLiteral("Tagesübersicht"),
            .body = QStringLiteral("Hier siehst du, wie viel Zeit du heute erfasst hast und auf "
                                   "welche Projekte sie verteilt wurde."),
            .target = ProductTourTarget::today,
        },
        {
            .id = ProductTourStepID::settings,
            .title = QStringLiteral("Einstellungen"),
            .body = QStringLiteral("Hier kannst du Sprache, Autostart, Synchronisierung, dein "
                                   "Konto und weitere Optionen verwalten."),
            .target = ProductTourTarget::settings,
        },
    };
    // Appended last, so the indices 0 to 3 stay the same in both builds: four steps without a
    // cloud, five with it, where index 4 is this one.
    if (isCloudConfigured) {
        steps.push_back({
            .id = ProductTourStepID::cloudSync,
            .title = QStringLiteral("Cloud-Sync"),
            .body = QStringLiteral("Deine Arbeitszeiten werden mit deinem Orbenu-Konto "
                                   "synchronisiert und stehen dadurch auch im Webportal zur "
                                   "Verfügung."),
            .target = std::nullopt,
        });
    }
    return steps;
}

}  // namespace quorvel
