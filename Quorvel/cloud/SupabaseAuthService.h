#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "cloud/AuthServiceProtocol.h"
#include "cloud/SupabaseClient.h"
#include "core/ports/AppLogging.h"

namespace quorvel {

/// The app's view of who is signed in, over the backend's authentication client: restores
/// the stored session, installs the session of a browser sign-in, signs out, and keeps the
/// product-tour record in the user's metadata. A stored session counts as signed in until the
/// backend says it has ended; a backend that cannot be reached says nothing.
///
/// Thread contract: every operation blocks on the network or the Secret Service and runs on a
/// worker, never on the main thread; statuses are published on the worker that learns of
/// the change, with no lock of the service held. Without a backend client every operation that
/// needs the backend throws AuthServiceError::cloudNotConfigured.
class SupabaseAuthService final : public AuthServiceProtocol {
  public:
    /// `client` is none when the build has no usable backend configuration.
    SupabaseAuthService(std::shared_ptr<CurrentValueSubject<AuthStatus>> statusSubject,
                        std::shared_ptr<SupabaseClient> client, std::shared_ptr<AppLogging> logger);
    ~SupabaseAuthService() override;

    AuthStatus authStatus() const override { return statusSubject_->value(); }
    [[nodiscard]] Subscription subscribeAuthStatus(
        std::function<void(const AuthStatus&)> receive) override;
    void restoreSession() override;
    void signOut() override;
    void completeSignIn(const std::string& accessToken, const std::string& refreshToken) override;
    std::optional<ProductTourStatus> fetchProductTourStatus() override;
    void saveProductTourStatus(const ProductTourStatus& status) override;

    static nlohmann::json encodeProductTourStatus(const ProductTourStatus& status);
    /// None unless the value is an object with a boolean "completed".
    static std::optional<ProductTourStatus> decodeProductTourStatus(const nlohmann::json& value);

  private:
    void startObservingAuthStateChanges();
    void publish(const std::optional<AuthSession>& session);
    [[noreturn]] void throwMapped(std::exception_ptr error) const;

    std::shared_ptr<CurrentValueSubject<AuthStatus>> statusSubject_;
    std::shared_ptr<SupabaseClient> client_;
    std::shared_ptr<AppLogging> logger_;
    std::once_flag observing_;
    std::atomic<bool> isObservingAuthStateChanges_{false};
    Subscription authStateSubscription_;
};

}  // namespace quorvel
