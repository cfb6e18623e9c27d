#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <QString>
#include <QTranslator>

#include "core/messages/Localization.h"

namespace quorvel {

/// The core's localization port over the same compiled tables the interface uses, so texts
/// made in the core (built-in project names, error messages) follow the interface language.
/// German is the key: a missing English entry gives the German text. Safe from any thread.
class QtLocalizationBundle final : public LocalizationBundle {
  public:
    /// The context core texts are filed under in the tables.
    static constexpr const char* kContext = "Localizable";

    explicit QtLocalizationBundle(const QString& languageCode,
                                  const QStringList& englishTablePaths);

    void setLanguage(const QString& languageCode);

    std::vector<std::string> preferredLocalizations() const override;
    bool hasTable(std::string_view languageCode) const override;
    std::optional<std::string> lookup(std::string_view languageCode,
                                      std::string_view germanKey) const override;

  private:
    mutable std::mutex mutex_;
    std::string languageCode_;
    std::vector<std::unique_ptr<QTranslator>> english_;
};

}  // namespace quorvel
