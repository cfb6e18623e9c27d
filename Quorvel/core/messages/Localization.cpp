/*
 * Keeps the installed bundle in one process-wide slot and resolves German keys through it. Lookup
 * tries the first preferred language alone and returns the key itself when bundle, language or
 * entry is missing.
 */
#include "core/messages/Localization.h"

#include "core/concurrency/ProcessWide.h"

namespace quorvel {

namespace {

ProcessWide<LocalizationBundle>& installedBundle() {
    // Built on first use, so even a call during static initialization finds it ready.
    static ProcessWide<LocalizationBundle> bundle;
    return bundle;
}

}  // namespace

void MainBundle::install(std::shared_ptr<const LocalizationBundle> bundle) {
    installedBundle().install(std::move(bundle));
}

std::shared_ptr<const LocalizationBundle> MainBundle::get() {
    return installedBundle().get();
}

std::string localizedString(std::string_view germanKey) {
    auto bundle = MainBundle::get();
    if (!bundle) {
        return std::string(germanKey);
    }
    auto languages = bundle->preferredLocalizations();
    if (languages.empty()) {
        return std::string(germanKey);
    }
    return bundle->lookup(languages.front(), germanKey).value_or(std::string(germanKey));
}

}  // namespace quorvel
