#pragma once

#include <memory>

#include "core/services/SettingsServiceProtocol.h"

namespace quorvel {

/// Registers the app to start at login; run when tracking is switched on.
class EnableAutoLaunchUseCase {
  public:
    explicit EnableAutoLaunchUseCase(std::shared_ptr<SettingsServiceProtocol> settingsService);

    /// The settings service stores the setting and swallows its own errors.
    void execute();

  private:
    std::shared_ptr<SettingsServiceProtocol> settingsService_;
};

}  // namespace quorvel
