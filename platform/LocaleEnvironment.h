#pragma once

#include "core/ports/SystemLanguage.h"

namespace quorvel {

/// The session's language from the POSIX locale environment: the first of LANGUAGE, LC_ALL,
/// LC_MESSAGES and LANG, in that order, that is set and not empty. Thread contract: any
/// thread; it reads the environment each time and never writes it.
class LocaleEnvironment final : public SystemLanguageProviding {
  public:
    std::string preferredLanguage() const override;
};

}  // namespace quorvel
