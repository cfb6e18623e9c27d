#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/concurrency/CurrentValueSubject.h"
#include "core/model/AuthStatus.h"
#include "core/model/ProductTourStatus.h"

namespace quorvel {

/// Who is signed in, and the sign-in operations.
///
/// Thread contract: `authStatus` and `subscribeAuthStatus` from any thread; subscribers are
/// called on the thread that publishes (a worker), with no lock of the service held. The other
/// operations block on the network: call them on a worker, never on the main thread. Errors
/// are thrown as AppError or AuthServiceError.
class AuthServiceProtocol {
  public:
    virtual ~AuthServiceProtocol() = default;
    virtual AuthStatus authStatus() const = 0;
    /// A new subscriber receives the current status first, then every status published.
    [[nodiscard]] virtual Subscription subscribeAuthStatus(
        std::function<void(const AuthStatus&)> receive) = 0;
    virtual void restoreSession() = 0;
    /// Publishes signed-out before it returns, also when the backend call then fails.
    virtual void signOut() = 0;
    virtual void completeSignIn(const std::string& accessToken,
                                const std::string& refreshToken) = 0;
    virtual std::optional<ProductTourStatus> fetchProductTourStatus() = 0;
    virtual void saveProductTourStatus(const ProductTourStatus& status) = 0;
};

}  // namespace quorvel
