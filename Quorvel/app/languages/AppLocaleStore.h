#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "viewmodels/AppLocaleServiceProtocol.h"

namespace quorvel {

/// The interface locale, "de" or "en", that every window's content follows.
class AppLocaleStore final : public QObject, public AppLocaleServiceProtocol {
    Q_OBJECT
    Q_PROPERTY(QString localeName READ localeName NOTIFY localeChanged)

  public:
    using PreferredLanguages = std::function<QStringList()>;

    explicit AppLocaleStore(AppLanguage language, PreferredLanguages preferredLanguages = {},
                            QObject* parent = nullptr);

    QString localeName() const { return localeName_; }
    QString currentLocaleName() const override { return localeName_; }

    /// Announces only a real change of the resolved locale.
    void apply(AppLanguage language) override;

  signals:
    void localeChanged(const QString& localeName);

  private:
    QString resolve(AppLanguage language) const;

    PreferredLanguages preferredLanguages_;
    QString localeName_;
};

}  // namespace quorvel
