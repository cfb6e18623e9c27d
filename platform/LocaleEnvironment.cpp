/*
 * Looks up the session's language in the process environment and returns it unparsed, so LANGUAGE
 * may yield "de:en".
 */
#include "LocaleEnvironment.h"

#include <cstdlib>

namespace quorvel {

std::string LocaleEnvironment::preferredLanguage() const {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

}  // namespace quorvel
