/*
 * Declares the read-only workspace store, which sends through a shared client and reports failures
 * through its own mapper.
 */
#pragma once

#include <memory>

#include "cloud/RemoteStores.h"
#include "cloud/SupabaseClient.h"
#include "cloud/SupabaseErrorMapper.h"

namespace quorvel {

/// "workspaces" over the REST interface: one unpaged read. No mutable state.
class SupabaseWorkspaceStore final : public RemoteWorkspaceStoreProtocol {
  public:
    SupabaseWorkspaceStore(std::shared_ptr<SupabaseClient> client,
                           std::shared_ptr<AppLogging> logger)
        : client_(std::move(client)), logger_(std::move(logger)), mapper_(*logger_) {}

    std::vector<WorkspaceRemoteDTO> fetchAll() override;

  private:
    std::shared_ptr<SupabaseClient> client_;
    std::shared_ptr<AppLogging> logger_;
    // Keeps a reference to *logger_, so it must be declared after logger_, and the logger passed
    // in must not be null.
    SupabaseErrorMapper mapper_;
};

}  // namespace quorvel
