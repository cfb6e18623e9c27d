#pragma once

#include <memory>

#include "core/ports/AppLogging.h"
#include "core/ports/LoginItemManaging.h"
#include "core/services/SettingsServiceProtocol.h"
#include "core/storage/SettingsRepositoryProtocol.h"

namespace quorvel {

/// Launch at login and the interface language. The setters log their failures and give up.
class SettingsService final : public SettingsServiceProtocol {
  public:
    SettingsService(std::shared_ptr<SettingsRepositoryProtocol> repository,
                    std::shared_ptr<LoginItemManaging> loginItemManager,
                    std::shared_ptr<AppLogging> logger);

    AppSettings loadSettings() override;
    void setLaunchAtLogin(bool enabled) override;
    void setLanguage(AppLanguage language) override;

  private:
    std::shared_ptr<SettingsRepositoryProtocol> repository_;
    std::shared_ptr<LoginItemManaging> loginItemManager_;
    std::shared_ptr<AppLogging> logger_;
};

}  // namespace quorvel
