/*
 * Keeps one process-wide language source and asks it anew on each preferred() call; no answer is
 * cached here.
 */
#include "core/ports/SystemLanguage.h"

#include "core/concurrency/ProcessWide.h"

namespace quorvel {

namespace {

ProcessWide<SystemLanguageProviding>& installedLanguageSource() {
    static ProcessWide<SystemLanguageProviding> source;
    return source;
}

}  // namespace

void SystemLanguage::install(std::shared_ptr<const SystemLanguageProviding> source) {
    installedLanguageSource().install(std::move(source));
}

std::shared_ptr<const SystemLanguageProviding> SystemLanguage::get() {
    return installedLanguageSource().get();
}

std::string SystemLanguage::preferred() {
    // The local pointer keeps the source alive during the call, even when another thread installs
    // a new one meanwhile.
    auto source = get();
    return source ? source->preferredLanguage() : std::string();
}

}  // namespace quorvel
