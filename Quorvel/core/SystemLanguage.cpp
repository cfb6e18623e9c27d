/*
 * Holds one process-wide source for the system language behind a mutex. Callers get their own
 * shared pointer, so a source replaced by install stays alive until its last user lets go.
 */
#include "SystemLanguage.h"

#include <mutex>

namespace quorvel {

namespace {

std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const SystemLanguageProviding>& sourceSlot() {
    static std::shared_ptr<const SystemLanguageProviding> source;
    return source;
}

}  // namespace

void SystemLanguage::install(std::shared_ptr<const SystemLanguageProviding> source) {
    std::lock_guard lock(sourceMutex());
    sourceSlot() = std::move(source);
}

std::shared_ptr<const SystemLanguageProviding> SystemLanguage::get() {
    std::lock_guard lock(sourceMutex());
    return sourceSlot();
}

std::string SystemLanguage::preferred() {
    auto source = get();
    // Without an installed source the result is an empty string.
    return source ? source->preferredLanguage() : std::string();
}

}  // namespace quorvel
