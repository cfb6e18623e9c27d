/*
 * Settles the interface language at launch: the stored choice if there is a usable one, otherwise
 * the system's first preferred language, reduced to "de" or "en". Reading never fails outward; a
 * missing, malformed or unreadable record counts as `AppLanguage::system`. `applyLaunchLanguage`
 * ties the steps together and also stores the result as a list.
 */
#include "LaunchLanguage.h"

#include <QLocale>

namespace quorvel {

AppLanguage parseStoredAppLanguage(const std::optional<StoredValue>& value) {
    if (!value || value->kind != StoredValue::Kind::data) {
        return AppLanguage::system;
    }
    const auto record = json::Json::parse(value->bytes, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
    // here too.
    if (!record.is_object()) {
        return AppLanguage::system;
    }
    const auto launchAtLogin = record.find("launchAtLogin");
    // A record without a boolean `launchAtLogin` is rejected as a whole, even if its `language` is
    // valid.
    if (launchAtLogin == record.end() || !launchAtLogin->is_boolean()) {
        return AppLanguage::system;
    }
    const auto language = record.find("language");
    if (language == record.end() || !language->is_string()) {
        return AppLanguage::system;
    }
    return appLanguageFromRaw(language->get_ref<const std::string&>())
        .value_or(AppLanguage::system);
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
    // Only the first entry counts: "de-AT" gives "de", but "en-US" followed by "de-DE" gives "en",
    // as does an empty list.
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
    // A list with one entry, stored as JSON text such as ["de"].
    const json::Json list = json::Json::array({code.toStdString()});
    try {
        storage.saveValue(kAppleLanguagesKey, StoredValue{StoredValue::Kind::other, list.dump()});
    } catch (const std::exception&) {
        // The running process uses the code it returns; the stored list only mirrors it.
    }
    return code;
}

}  // namespace quorvel
