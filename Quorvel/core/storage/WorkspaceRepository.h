/*
 * Declares the workspace repository on top of the shared key-value store; it holds no state
 * besides that store and takes no lock, so a caller that reads, changes and saves the list must
 * keep other writers out itself.
 */
#pragma once

#include <memory>

#include "core/storage/KeyValueStorageProtocol.h"
#include "core/storage/WorkspaceRepositoryProtocol.h"

namespace quorvel {

inline constexpr std::string_view kWorkspacesKey = "com.quorvel.workspaces";

class WorkspaceRepository final : public WorkspaceRepositoryProtocol {
  public:
    explicit WorkspaceRepository(std::shared_ptr<KeyValueStorageProtocol> storage)
        : storage_(std::move(storage)) {}

    std::vector<Workspace> fetchAll() override;
    void saveAll(const std::vector<Workspace>& workspaces) override;
    std::optional<Uuid> firstPersonalWorkspaceId() override;
    void clear() override;

  private:
    std::shared_ptr<KeyValueStorageProtocol> storage_;
};

}  // namespace quorvel
