/*
 * Treats the settings as one record: each setter loads it, changes one field and saves it whole,
 * so that the other field survives. The setters catch storage errors, while loadSettings passes
 * them on to its caller.
 */
#include "core/services/SettingsService.h"

namespace quorvel {

SettingsService::SettingsService(std::shared_ptr<SettingsRepositoryProtocol> repository,
                                 std::shared_ptr<LoginItemManaging> loginItemManager,
                                 std::shared_ptr<AppLogging> logger)
    : repository_(std::move(repository)),
      loginItemManager_(std::move(loginItemManager)),
      logger_(std::move(logger)) {}

AppSettings SettingsService::loadSettings() {
    auto dto = repository_->load();
    // Without a stored record the defaults apply: no launch at login, and the system language.
    return dto ? dto->toDomain() : AppSettings{};
}

void SettingsService::setLaunchAtLogin(bool enabled) {
    try {
        auto settings = loadSettings();
        settings.launchAtLogin = enabled;
        repository_->save(AppSettingsDTO::from(settings));
    } catch (const std::exception& error) {
        // The login item stays as it is when the setting could not be stored.
        logger_->error(std::string("SettingsService Fehler: ") + error.what());
        return;
    }
    // Comes after the save, so the login item changes only once the setting is stored.
    loginItemManager_->setEnabled(enabled);
}

void SettingsService::setLanguage(AppLanguage language) {
    try {
        // Loading inside the try means that an unreadable record ends in the log and is not
        // overwritten with defaults.
        auto settings = loadSettings();
        settings.language = language;
        repository_->save(AppSettingsDTO::from(settings));
    } catch (const std::exception& error) {
        logger_->error(std::string("SettingsService Fehler: ") + error.what());
    }
}

}  // namespace quorvel
