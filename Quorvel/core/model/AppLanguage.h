/*
 * Defines the language setting and its text form. Both functions must use the same strings, or a
 * value written by one is not read back by the other.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class AppLanguage { system, german, english };

inline std::string rawValue(AppLanguage language) {
    switch (language) {
        case AppLanguage::german:
            return "german";
        case AppLanguage::english:
            return "english";
        case AppLanguage::system:
            break;
    }
    return "system";
}

// Matching is exact: "German" or an empty text gives nullopt, and the caller picks the fallback.
inline std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw) {
    if (raw == "system") {
        return AppLanguage::system;
    }
    if (raw == "german") {
        return AppLanguage::german;
    }
    if (raw == "english") {
        return AppLanguage::english;
    }
    return std::nullopt;
}

}  // namespace quorvel
