#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloud/AuthServiceProtocol.h"

namespace quorvel::test {

/// Sign-in status set by the test; `publish` sends on the caller's thread, as the real
/// service sends on the worker that learns of the change. `signOut` publishes signed-out
/// before it returns, like the real one. Sign-ins are recorded and fail on demand.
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
    void completeSignIn(const std::string& accessToken, const std::string& refreshToken) override {
        std::lock_guard lock(mutex_);
        signIns.emplace_back(accessToken, refreshToken);
        if (signInError) {
            std::rethrow_exception(signInError);
        }
    }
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
    /// The tokens of each sign-in, in order; `signInError` makes sign-ins fail.
    std::vector<std::pair<std::string, std::string>> signIns;
    std::exception_ptr signInError;

  private:
    std::mutex mutex_;
    CurrentValueSubject<AuthStatus> subject_{AuthStatus::loading()};
};

}  // namespace quorvel::test
