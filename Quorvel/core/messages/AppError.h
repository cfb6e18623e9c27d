#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

class LocalizationBundle;

/// The user-facing error categories, each with one German message (also its table key).
class AppError : public std::exception {
  public:
    enum class Case {
        network,
        unauthorized,
        invalidCredentials,
        validationFailed,
        rateLimited,
        serverError,
        workspaceMembershipInactive,
        unknown,
    };

    explicit AppError(Case value) : value_(value) {}
    Case value() const { return value_; }

    /// The German text, which is also the localization key.
    std::string_view germanText() const;
    /// The text in the app's message language.
    std::string errorDescription() const;
    /// The text in the given language of the bundle; German when the table or key is missing.
    std::string localizedMessage(std::string_view languageCode,
                                 const LocalizationBundle* bundle) const;
    /// The case name, which is what log lines show.
    const char* what() const noexcept override;

    friend bool operator==(const AppError& a, const AppError& b) { return a.value_ == b.value_; }

  private:
    Case value_;
};

/// The language code for messages: the bundle's first preferred localization, else "de" when
/// the system's preferred language (SystemLanguage) is German, else "en".
std::string preferredMessageLanguageCode();

}  // namespace quorvel
