#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/model/Uuid.h"

namespace quorvel {

/// The live sign-in status; never stored. Two statuses are equal when they are the same case
/// and, when signed in, have the same user id and the same e-mail, so a changed e-mail is
/// published as a change.
class AuthStatus {
  public:
    enum class Kind { signedIn, loading, signedOut };

    /// Undecided until the session restore has run.
    AuthStatus() = default;
    static AuthStatus loading() { return AuthStatus{}; }
    static AuthStatus signedOut() { return AuthStatus{Kind::signedOut, {}, {}}; }
    /// `email` is empty when the backend has none.
    static AuthStatus signedIn(const Uuid& userId, std::string email) {
        return AuthStatus{Kind::signedIn, userId, std::move(email)};
    }

    Kind kind() const { return kind_; }
    bool isSignedIn() const { return kind_ == Kind::signedIn; }
    /// The backend user id when signed in.
    std::optional<Uuid> userId() const {
        return isSignedIn() ? std::optional(userId_) : std::nullopt;
    }
    /// The e-mail when signed in; empty otherwise.
    const std::string& email() const { return email_; }

    // The payload of the other cases is always left empty, so comparing every member is
    // comparing the case and its own payload.
    friend bool operator==(const AuthStatus&, const AuthStatus&) = default;

  private:
    AuthStatus(Kind kind, const Uuid& userId, std::string email)
        : kind_(kind), userId_(userId), email_(std::move(email)) {}

    Kind kind_ = Kind::loading;
    Uuid userId_;
    std::string email_;
};

}  // namespace quorvel
