/*
 * Turns launch at login on through the settings service; repeated calls just pass the same value
 * again.
 */
#include "core/usecases/EnableAutoLaunchUseCase.h"

namespace quorvel {

EnableAutoLaunchUseCase::EnableAutoLaunchUseCase(
    std::shared_ptr<SettingsServiceProtocol> settingsService)
    : settingsService_(std::move(settingsService)) {}

void EnableAutoLaunchUseCase::execute() {
    settingsService_->setLaunchAtLogin(true);
}

}  // namespace quorvel
