/*
 * Loads the English tables once and switches the process between English, with them installed, and
 * German, with none.
 */
#include "app/languages/AppTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

namespace quorvel {

AppTranslations::AppTranslations() {
    for (const QString& path : englishTablePaths()) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(path)) {
            english_.push_back(std::move(translator));
        }
    }
    // The default locale is German from the start, matching the initial languageCode_.
    QLocale::setDefault(QLocale(languageCode_));
}

AppTranslations::~AppTranslations() {
    // Taken out of the application before the vector destroys them.
    for (auto& translator : english_) {
        QCoreApplication::removeTranslator(translator.get());
    }
}

QStringList AppTranslations::englishTablePaths() {
    QStringList paths;
    const QDir dir(QStringLiteral(":/i18n"));
    for (const QString& name : dir.entryList({QStringLiteral("*_en.qm")}, QDir::Files)) {
        paths.append(dir.filePath(name));
    }
    return paths;
}

bool AppTranslations::use(const QString& languageCode) {
    // Any other code counts as German: "fr" gives "de".
    const QString code =
        languageCode == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("de");
    // Comes before the early return, so a repeated call still restores the default locale.
    QLocale::setDefault(QLocale(code));
    if (code == languageCode_) {
        return false;
    }
    languageCode_ = code;
    for (auto& translator : english_) {
        if (code == QLatin1String("en")) {
            QCoreApplication::installTranslator(translator.get());
        } else {
            QCoreApplication::removeTranslator(translator.get());
        }
    }
    return true;
}

}  // namespace quorvel
