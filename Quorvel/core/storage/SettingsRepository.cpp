/*
 * Passes the settings record straight to and from the store, with no domain type in between.
 */
#include "core/storage/SettingsRepository.h"

namespace quorvel {

std::optional<AppSettingsDTO> SettingsRepository::load() {
    return storage_->load<AppSettingsDTO>(kAppSettingsKey);
}

void SettingsRepository::save(const AppSettingsDTO& settings) {
    storage_->save(settings, kAppSettingsKey);
}

}  // namespace quorvel
