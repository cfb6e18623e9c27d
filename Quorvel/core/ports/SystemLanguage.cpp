#include "core/ports/SystemLanguage.h"

#include "core/concurrency/ProcessWide.h"

namespace quorvel {

namespace {

ProcessWide<SystemLanguageProviding>& installed() {
    static ProcessWide<SystemLanguageProviding> source;
    return source;
}

}  // namespace

void SystemLanguage::install(std::shared_ptr<const SystemLanguageProviding> source) {
    installed().install(std::move(source));
}

std::shared_ptr<const SystemLanguageProviding> SystemLanguage::get() {
    return installed().get();
}

std::string SystemLanguage::preferred() {
    auto source = get();
    return source ? source->preferredLanguage() : std::string();
}

}  // namespace quorvel
