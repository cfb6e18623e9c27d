#pragma once

#include <QString>

#include "core/model/AppLanguage.h"

namespace quorvel {

/// The running interface's language, as the settings hold it.
class AppLocaleServiceProtocol {
  public:
    virtual ~AppLocaleServiceProtocol() = default;
    /// "de" or "en".
    virtual QString currentLocaleName() const = 0;
    /// Re-resolves the interface language for a new choice.
    virtual void apply(AppLanguage language) = 0;
};

}  // namespace quorvel
