/*
 * Maps each sign-in failure to its texts through two parallel switches, so a new case needs an
 * entry in both.
 */
#include "cloud/AuthServiceError.h"

#include "core/messages/Localization.h"

namespace quorvel {

const char* AuthServiceError::germanText() const {
    switch (value_) {
        case Case::cloudNotConfigured:
            return "Cloud-Funktionen sind in diesem Build noch nicht eingerichtet.";
        case Case::invalidDesktopHandoff:
            return "Die Anmeldung konnte nicht sicher abgeschlossen werden. Bitte erneut "
                   "versuchen.";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // about an unhandled case.
    return "";
}

std::string AuthServiceError::localizedDescription() const {
    // Rewording a German sentence changes its lookup key, so translations must follow.
    return localizedString(germanText());
}

// Returns only string literals, so the pointer outlives the error object.
const char* AuthServiceError::what() const noexcept {
    switch (value_) {
        case Case::cloudNotConfigured:
            return "cloudNotConfigured";
        case Case::invalidDesktopHandoff:
            return "invalidDesktopHandoff";
    }
    return "unknown";
}

}  // namespace quorvel
