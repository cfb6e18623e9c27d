#pragma once

#include <string>

#include "core/messages/LocalizedError.h"

namespace quorvel {

/// The two failures of the sign-in layer itself, each with its own user-facing text.
/// Plain value; any thread.
class AuthServiceError : public LocalizedError {
  public:
    enum class Case { cloudNotConfigured, invalidDesktopHandoff };

    explicit AuthServiceError(Case value) : value_(value) {}
    static AuthServiceError cloudNotConfigured() {
        return AuthServiceError(Case::cloudNotConfigured);
    }
    static AuthServiceError invalidDesktopHandoff() {
        return AuthServiceError(Case::invalidDesktopHandoff);
    }

    Case value() const { return value_; }
    /// The German text, which is also the localization key.
    const char* germanText() const;
    /// The text in the app's language.
    std::string localizedDescription() const override;
    /// The case name, which is what log lines show.
    const char* what() const noexcept override;

    friend bool operator==(const AuthServiceError& a, const AuthServiceError& b) {
        return a.value_ == b.value_;
    }

  private:
    Case value_;
};

}  // namespace quorvel
