/*
 * Keeps the workspaces as one list under a single key, converting each element through its DTO.
 * Reads decode the whole list afresh, as nothing is cached here.
 */
#include "core/storage/WorkspaceRepository.h"

#include "core/storage/WorkspaceDTO.h"

namespace quorvel {

std::vector<Workspace> WorkspaceRepository::fetchAll() {
    std::vector<Workspace> workspaces;
    // With nothing stored the result is an empty list, the same as for a stored list without
    // elements.
    if (auto dtos = storage_->load<std::vector<WorkspaceDTO>>(kWorkspacesKey)) {
        for (const auto& dto : *dtos) {
            workspaces.push_back(dto.toDomain());
        }
    }
    return workspaces;
}

// Replaces the stored list as a whole: a workspace left out of `workspaces` is gone afterwards.
void WorkspaceRepository::saveAll(const std::vector<Workspace>& workspaces) {
    std::vector<WorkspaceDTO> dtos;
    dtos.reserve(workspaces.size());
    for (const auto& workspace : workspaces) {
        dtos.push_back(WorkspaceDTO::from(workspace));
    }
    storage_->save(dtos, kWorkspacesKey);
}

// The first in stored order wins when there are several.
std::optional<Uuid> WorkspaceRepository::firstPersonalWorkspaceId() {
    for (const auto& workspace : fetchAll()) {
        if (workspace.workspaceType == WorkspaceType::personal) {
            return workspace.id;
        }
    }
    return std::nullopt;
}

void WorkspaceRepository::clear() {
    storage_->remove(kWorkspacesKey);
}

}  // namespace quorvel
