#pragma once

#include <memory>

#include "cloud/AccountServiceProtocol.h"
#include "cloud/SupabaseClient.h"
#include "core/ports/AppLogging.h"

namespace quorvel {

/// Account deletion through the backend's "delete-account" function, called with the user's
/// own (freshly refreshed) access token. Thread contract: any worker; no state of its own.
class SupabaseAccountService final : public AccountServiceProtocol {
  public:
    SupabaseAccountService(std::shared_ptr<SupabaseClient> client,
                           std::shared_ptr<AppLogging> logger);
    void deleteAccount() override;

  private:
    std::shared_ptr<SupabaseClient> client_;
    std::shared_ptr<AppLogging> logger_;
};

}  // namespace quorvel
