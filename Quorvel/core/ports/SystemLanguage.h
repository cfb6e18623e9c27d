#pragma once

#include <memory>
#include <string>

namespace quorvel {

/// The language the user's session asks for, as the operating system states it, e.g.
/// "de_DE.UTF-8" or the list "de:en"; empty when none is set. platform/ reads it from the
/// locale environment. Thread contract: any thread.
class SystemLanguageProviding {
  public:
    virtual ~SystemLanguageProviding() = default;
    virtual std::string preferredLanguage() const = 0;
};

/// The process's source, installed once by the app at start-up. Without one, no system
/// language is known. Thread contract: any thread.
class SystemLanguage {
  public:
    static void install(std::shared_ptr<const SystemLanguageProviding> source);
    static std::shared_ptr<const SystemLanguageProviding> get();
    /// The installed source's language; empty without one.
    static std::string preferred();
};

}  // namespace quorvel
