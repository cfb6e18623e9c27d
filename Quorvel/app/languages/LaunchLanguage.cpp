/*
 * Turns the stored settings into the interface language at launch: the record is decoded to a
 * choice, the choice is resolved to "de" or "en", and that code is written back under its own key,
 * with storage and decoding errors ending in the system choice.
 */
#include "app/languages/LaunchLanguage.h"

#include <QLocale>

#include "core/storage/AppSettingsDTO.h"

namespace quorvel {

AppLanguage parseStoredAppLanguage(const std::optional<StoredValue>& value) {
    // Settings are stored as data; a value of another kind is not decoded at all.
    if (!value || value->kind != StoredValue::Kind::data) {
        return AppLanguage::system;
    }
    try {
        const auto settings = KeyValueStorageProtocol::decode<AppSettingsDTO>(value->bytes);
        if (!settings.language) {
            return AppLanguage::system;
        }
        // A raw value that maps to no language gives an empty optional, hence the fallback.
        return appLanguageFromRaw(*settings.language).value_or(AppLanguage::system);
    } catch (const std::exception&) {
        // An unreadable record means the system language.
        return AppLanguage::system;
    }
}

AppLanguage storedAppLanguage(KeyValueStorageProtocol& storage) {
    try {
        return parseStoredAppLanguage(storage.loadValue(kAppSettingsKey));
    } catch (const std::exception&) {
        return AppLanguage::system;
    }
}

QString resolvedLanguageCode(AppLanguage language, const QStringList& preferredLanguages) {
    switch (language) {
        case AppLanguage::german:
            return QStringLiteral("de");
        case AppLanguage::english:
            return QStringLiteral("en");
        case AppLanguage::system:
            break;
    }
    // A list of "de-AT", "en" gives "de"; "en-US", "de-DE" gives "en", and so does an empty list.
    if (!preferredLanguages.isEmpty() &&
        preferredLanguages.first().startsWith(QLatin1String("de"), Qt::CaseSensitive)) {
        return QStringLiteral("de");
    }
    return QStringLiteral("en");
}

QStringList systemPreferredLanguages() {
    return QLocale::system().uiLanguages();
}

QString applyLaunchLanguage(KeyValueStorageProtocol& storage,
                            const QStringList& preferredLanguages) {
    const QString code = resolvedLanguageCode(storedAppLanguage(storage), preferredLanguages);
    // Dumped as a JSON array with one string, for German ["de"].
    const json::Json list = json::Json::array({code.toStdString()});
    try {
        storage.saveValue(kAppleLanguagesKey, StoredValue{StoredValue::Kind::other, list.dump()});
    } catch (const std::exception&) {
        // The running process uses the code it returns; the stored list only mirrors it.
    }
    return code;
}

}  // namespace quorvel
