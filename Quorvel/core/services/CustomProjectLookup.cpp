/*
 * Looks up a project by id and returns a copy of it, answering built-in and unknown ids with the
 * same error.
 */
#include "core/services/CustomProjectLookup.h"

#include <algorithm>

#include "core/messages/DomainValidationError.h"

namespace quorvel {

Project customProject(ProjectRepositoryProtocol& repository, const Uuid& projectId) {
    // Decided before the store is read, so a built-in id is refused even when the store has a
    // record for it.
    if (projectId == Project::workTimeProjectId || projectId == Project::pauseProjectId) {
        throw DomainValidationError(DomainValidationError::Case::projectNotFound);
    }
    const auto projects = repository.fetchAll();
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const Project& p) { return p.id == projectId; });
    if (it == projects.end()) {
        throw DomainValidationError(DomainValidationError::Case::projectNotFound);
    }
    return *it;
}

}  // namespace quorvel
