#pragma once

namespace quorvel {

/// Deletes the signed-in user's account on the backend.
/// Thread contract: blocks on the network; call on a worker. Throws AppError or
/// AuthServiceError::cloudNotConfigured; changes nothing locally.
class AccountServiceProtocol {
  public:
    virtual ~AccountServiceProtocol() = default;
    virtual void deleteAccount() = 0;
};

}  // namespace quorvel
