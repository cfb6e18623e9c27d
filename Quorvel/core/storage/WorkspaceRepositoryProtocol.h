/*
 * Interface for reading, replacing and clearing the list of workspaces as a whole.
 */
#pragma once

#include <optional>
#include <vector>

#include "core/model/Workspace.h"

namespace quorvel {

class WorkspaceRepositoryProtocol {
  public:
    virtual ~WorkspaceRepositoryProtocol() = default;
    virtual std::vector<Workspace> fetchAll() = 0;
    virtual void saveAll(const std::vector<Workspace>& workspaces) = 0;
    // Empty when no workspace is a personal one.
    virtual std::optional<Uuid> firstPersonalWorkspaceId() = 0;
    virtual void clear() = 0;
};

}  // namespace quorvel
