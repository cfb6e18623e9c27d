/*
 * Answers the core's text lookups from its own set of English translators, with the German text
 * itself as the key. The mutex guards the language, which setLanguage() may change while other
 * threads ask. Lookups go by the code passed in, not by that language.
 */
#include "app/languages/QtLocalizationBundle.h"

namespace quorvel {

namespace {

std::string normalized(const QString& code) {
    return code == QLatin1String("en") ? "en" : "de";
}

}  // namespace

QtLocalizationBundle::QtLocalizationBundle(const QString& languageCode,
                                           const QStringList& englishTablePaths)
    : languageCode_(normalized(languageCode)) {
    for (const QString& path : englishTablePaths) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(path)) {
            english_.push_back(std::move(translator));
        }
    }
}

void QtLocalizationBundle::setLanguage(const QString& languageCode) {
    std::lock_guard lock(mutex_);
    languageCode_ = normalized(languageCode);
}

// Both languages are listed either way, the current one first, so a caller can fall back to the
// other.
std::vector<std::string> QtLocalizationBundle::preferredLocalizations() const {
    std::lock_guard lock(mutex_);
    if (languageCode_ == "en") {
        return {"en", "de"};
    }
    return {"de", "en"};
}

bool QtLocalizationBundle::hasTable(std::string_view languageCode) const {
    // German needs no table, as lookup() returns the key itself.
    if (languageCode == "de") {
        return true;
    }
    std::lock_guard lock(mutex_);
    return languageCode == "en" && !english_.empty();
}

std::optional<std::string> QtLocalizationBundle::lookup(std::string_view languageCode,
                                                        std::string_view germanKey) const {
    // A view need not end in a null character, which translate() relies on, so it is copied.
    const std::string key(germanKey);
    if (languageCode == "de") {
        return key;
    }
    if (languageCode != "en") {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    // The first table that has the text wins.
    for (const auto& translator : english_) {
        const QString text = translator->translate(kContext, key.c_str());
        if (!text.isEmpty()) {
            return text.toStdString();
        }
    }
    return std::nullopt;
}

}  // namespace quorvel
