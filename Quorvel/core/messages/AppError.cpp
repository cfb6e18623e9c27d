/*
 * Turns an error case into text for two readers: what() gives a fixed case name for logs,
 * errorDescription() a message in the user's language. The German text is both lookup key and
 * fallback, so errorDescription() first picks a language code and localizedMessage() then searches
 * that language's table with the German text.
 */
#include "core/messages/AppError.h"

#include "core/messages/Localization.h"
#include "core/ports/SystemLanguage.h"

namespace quorvel {

// Rewording a text here also changes its lookup key: until the tables carry the new wording, other
// languages fall back to German.
std::string_view AppError::germanText() const {
    switch (value_) {
        case Case::network:
            return "Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen.";
        case Case::unauthorized:
            return "Sitzung abgelaufen oder keine Berechtigung. Bitte erneut anmelden.";
        case Case::invalidCredentials:
            return "E-Mail oder Passwort ist falsch.";
        case Case::validationFailed:
            return "Eingabe konnte nicht verarbeitet werden. Bitte Angaben prüfen.";
        case Case::rateLimited:
            return "Zu viele Versuche. Bitte kurz warten und erneut versuchen.";
        case Case::serverError:
            return "Der Server ist momentan nicht erreichbar. Bitte später erneut versuchen.";
        case Case::workspaceMembershipInactive:
            return "Sie gehören diesem Workspace nicht mehr an. Bitten Sie einen Admin um "
                   "erneuten Zugang oder sichern Sie Ihre Daten über den Export in den "
                   "Einstellungen.";
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enum.
        case Case::unknown:
            break;
    }
    return "Unbekannter Fehler. Bitte erneut versuchen.";
}

// Returns string literals, so the pointer stays valid even after the error object is gone.
const char* AppError::what() const noexcept {
    switch (value_) {
        case Case::network:
            return "network";
        case Case::unauthorized:
            return "unauthorized";
        case Case::invalidCredentials:
            return "invalidCredentials";
        case Case::validationFailed:
            return "validationFailed";
        case Case::rateLimited:
            return "rateLimited";
        case Case::serverError:
            return "serverError";
        case Case::workspaceMembershipInactive:
            return "workspaceMembershipInactive";
        case Case::unknown:
            break;
    }
    return "unknown";
}

std::string AppError::localizedMessage(std::string_view languageCode,
                                       const LocalizationBundle* bundle) const {
    const std::string german(germanText());
    if (bundle == nullptr || !bundle->hasTable(languageCode)) {
        return german;
    }
    return bundle->lookup(languageCode, german).value_or(german);
}

std::string AppError::errorDescription() const {
    // The shared pointer keeps this bundle alive through the lookup, even if another is installed
    // meanwhile.
    auto bundle = MainBundle::get();
    return localizedMessage(preferredMessageLanguageCode(), bundle.get());
}

std::string preferredMessageLanguageCode() {
    if (auto bundle = MainBundle::get()) {
        auto languages = bundle->preferredLocalizations();
        if (!languages.empty()) {
            return languages.front();
        }
    }
    // Reached without a bundle or when it lists no languages. Testing the prefix lets "de-AT"
    // count as German just like "de".
    if (SystemLanguage::preferred().starts_with("de")) {
        return "de";
    }
    return "en";
}

}  // namespace quorvel
