#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

/// The app's localization tables. German texts are the keys; other languages map them.
class LocalizationBundle {
  public:
    virtual ~LocalizationBundle() = default;
    /// The bundle's languages ordered by the app's language preference, e.g. {"en", "de"}.
    virtual std::vector<std::string> preferredLocalizations() const = 0;
    /// Whether the bundle has a table for the language at all.
    virtual bool hasTable(std::string_view languageCode) const = 0;
    /// The language's text for a German key; none when the table or the key is missing.
    virtual std::optional<std::string> lookup(std::string_view languageCode,
                                              std::string_view germanKey) const = 0;
};

/// The process's bundle, installed once by the app at start-up. Without one, every text is
/// the German key itself.
class MainBundle {
  public:
    static void install(std::shared_ptr<const LocalizationBundle> bundle);
    static std::shared_ptr<const LocalizationBundle> get();
};

/// The German key in the language the main bundle resolves for the app.
std::string localizedString(std::string_view germanKey);

}  // namespace quorvel
