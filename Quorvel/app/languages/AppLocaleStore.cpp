/*
 * Holds the locale code that a language choice resolves to and signals when a new choice changes
 * it.
 */
#include "app/languages/AppLocaleStore.h"

#include "app/languages/LaunchLanguage.h"

namespace quorvel {

// preferredLanguages_ must stay declared before localeName_, since resolve() already calls it
// here.
AppLocaleStore::AppLocaleStore(AppLanguage language, PreferredLanguages preferredLanguages,
                               QObject* parent)
    : QObject(parent),
      preferredLanguages_(preferredLanguages ? std::move(preferredLanguages)
                                             : PreferredLanguages(systemPreferredLanguages)),
      localeName_(resolve(language)) {}

QString AppLocaleStore::resolve(AppLanguage language) const {
    return resolvedLanguageCode(language, preferredLanguages_());
}

void AppLocaleStore::apply(AppLanguage language) {
    const QString resolved = resolve(language);
    // Going from `system` to `german` on a German system gives "de" both times, so nothing is
    // emitted.
    if (resolved == localeName_) {
        return;
    }
    localeName_ = resolved;
    emit localeChanged(localeName_);
}

}  // namespace quorvel
