#pragma once

#include <optional>
#include <string>

#include "core/services/SettingsServiceProtocol.h"
#include "core/storage/JsonCoding.h"

namespace quorvel {

/// The stored settings. "language" may be missing in older records.
struct AppSettingsDTO {
    bool launchAtLogin = false;
    /// The raw value of an AppLanguage; anything else reads as the system language.
    std::optional<std::string> language;

    /// Both keys set.
    static AppSettingsDTO from(const AppSettings& settings);
    AppSettings toDomain() const;

    friend bool operator==(const AppSettingsDTO&, const AppSettingsDTO&) = default;
};

json::Json encodeRecord(const AppSettingsDTO& dto);
AppSettingsDTO decodeRecord(const json::Json& object, std::type_identity<AppSettingsDTO>);

}  // namespace quorvel
