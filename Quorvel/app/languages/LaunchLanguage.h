#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "core/model/AppLanguage.h"
#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/SettingsRepository.h"

namespace quorvel {

/// The process's preferred-language list, one code, written on every launch.
inline constexpr std::string_view kAppleLanguagesKey = "AppleLanguages";

/// The language choice in a stored settings value. Anything missing, undecodable or unknown
/// (a record without "launchAtLogin" included) means `system`.
AppLanguage parseStoredAppLanguage(const std::optional<StoredValue>& value);

/// The stored language choice; never fails.
AppLanguage storedAppLanguage(KeyValueStorageProtocol& storage);

/// "de" or "en" for a choice. For `system` only the first preferred language counts: "de"
/// when it begins with "de", else "en".
QString resolvedLanguageCode(AppLanguage language, const QStringList& preferredLanguages);

/// The user's interface languages as this process sees them, read anew each time.
QStringList systemPreferredLanguages();

/// The launch bootstrap: resolves the stored choice and writes the code as the preferred-
/// language list into the store. Returns the code, "de" or "en".
QString applyLaunchLanguage(KeyValueStorageProtocol& storage,
                            const QStringList& preferredLanguages = systemPreferredLanguages());

}  // namespace quorvel
