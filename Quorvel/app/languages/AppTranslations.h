#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QTranslator>

namespace quorvel {

/// The app's English tables (every ":/i18n/*_en.qm"). German is the source language, so
/// "de" means no translator at all.
class AppTranslations {
  public:
    AppTranslations();
    ~AppTranslations();
    AppTranslations(const AppTranslations&) = delete;
    AppTranslations& operator=(const AppTranslations&) = delete;

    /// Installs or removes the English tables and sets the default locale. Returns whether
    /// anything changed.
    bool use(const QString& languageCode);
    QString languageCode() const { return languageCode_; }

    /// The paths of the embedded English tables.
    static QStringList englishTablePaths();

  private:
    std::vector<std::unique_ptr<QTranslator>> english_;
    QString languageCode_ = QStringLiteral("de");
};

}  // namespace quorvel
