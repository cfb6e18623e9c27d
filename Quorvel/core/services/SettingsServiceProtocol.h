#pragma once

#include "core/model/AppLanguage.h"

namespace quorvel {

struct AppSettings {
    bool launchAtLogin = false;
    AppLanguage language = AppLanguage::system;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

class SettingsServiceProtocol {
  public:
    virtual ~SettingsServiceProtocol() = default;
    /// Throws the storage's error when the record cannot be decoded.
    virtual AppSettings loadSettings() = 0;
    virtual void setLaunchAtLogin(bool enabled) = 0;
    virtual void setLanguage(AppLanguage language) = 0;
};

}  // namespace quorvel
