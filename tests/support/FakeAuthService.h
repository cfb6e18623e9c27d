#pragma once

#include <atomic>

#include "cloud/AuthServiceProtocol.h"

namespace quorvel::test {

/// Sign-in status set by the test; `publish` sends on the caller's thread, as the real
/// service sends on the worker that learns of the change. `signOut` publishes signed-out
/// before it returns, like the real one.
class FakeAuthService final : public AuthServiceProtocol {
  public:
    AuthStatus authStatus() const override { return subject_.value(); }
    [[nodiscard]] Subscription subscribeAuthStatus(
        std::function<void(const AuthStatus&)> receive) override {
        return subject_.subscribe(std::move(receive));
    }
    void restoreSession() override {}
    void signOut() override {
        ++signOutCalls;
        publish(AuthStatus::signedOut());
    }
    void completeSignIn(const std::string&, const std::string&) override {}
    std::optional<ProductTourStatus> fetchProductTourStatus() override {
        if (tourError)
            std::rethrow_exception(tourError);
        return tour;
    }
    void saveProductTourStatus(const ProductTourStatus& status) override {
        if (tourError)
            std::rethrow_exception(tourError);
        tour = status;
    }

    void publish(const AuthStatus& status) { subject_.send(status); }

    std::atomic<int> signOutCalls{0};
    /// The tour record in the user's metadata; `tourError` makes reads and writes fail.
    std::optional<ProductTourStatus> tour;
    std::exception_ptr tourError;

  private:
    CurrentValueSubject<AuthStatus> subject_{AuthStatus::loading()};
};

}  // namespace quorvel::test
