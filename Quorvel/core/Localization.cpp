/*
 * Looks up display texts in one process-wide bundle, with the German text itself serving as key
 * and as fallback. The bundle is swapped and fetched under a mutex, and lookups run on a fetched
 * copy of the pointer, outside the lock.
 */
#include "Localization.h"

#include <mutex>

namespace quorvel {

namespace {

std::mutex& bundleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const LocalizationBundle>& bundleSlot() {
    static std::shared_ptr<const LocalizationBundle> bundle;
    return bundle;
}

}  // namespace

void MainBundle::install(std::shared_ptr<const LocalizationBundle> bundle) {
    std::lock_guard lock(bundleMutex());
    bundleSlot() = std::move(bundle);
}

std::shared_ptr<const LocalizationBundle> MainBundle::get() {
    std::lock_guard lock(bundleMutex());
    return bundleSlot();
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
    // Only the first preferred language is tried; a text it lacks comes back in German, not in the
    // second language.
    return bundle->lookup(languages.front(), germanKey).value_or(std::string(germanKey));
}

}  // namespace quorvel
