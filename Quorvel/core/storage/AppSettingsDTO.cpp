#include "core/storage/AppSettingsDTO.h"

namespace quorvel {

AppSettingsDTO AppSettingsDTO::from(const AppSettings& settings) {
    return AppSettingsDTO{settings.launchAtLogin, rawValue(settings.language)};
}

AppSettings AppSettingsDTO::toDomain() const {
    AppSettings settings;
    settings.launchAtLogin = launchAtLogin;
    if (language) {
        // A missing text and one that names no known language both end as the system language, so
        // such a record still loads.
        settings.language = appLanguageFromRaw(*language).value_or(AppLanguage::system);
    }
    return settings;
}

json::Json encodeRecord(const AppSettingsDTO& dto) {
    json::Json object = json::Json::object();
    object["launchAtLogin"] = dto.launchAtLogin;
    // Without a language the key is left out; no null is written.
    if (dto.language) {
        object["language"] = *dto.language;
    }
    return object;
}

AppSettingsDTO decodeRecord(const json::Json& object, std::type_identity<AppSettingsDTO>) {
    using namespace json;
    AppSettingsDTO dto;
    dto.launchAtLogin = decodeBool(required(object, "launchAtLogin"));
    // The text is not checked here, so an unknown one survives decoding and encoding, but becomes
    // the system language once it passes through AppSettings.
    dto.language = decodeOptional<std::string>(object, "language", decodeString);
    return dto;
}

}  // namespace quorvel
