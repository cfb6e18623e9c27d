/*
 * Serves project lists that are read from the store anew on each call. The list and lookup methods
 * build on allProjects, which applies the workspace filter and the fallback, and then narrow its
 * result. The two changing methods run their use case and ask for a sync only when it succeeded.
 * Exceptions end here as a log record plus a fallback value.
 */
#include "core/services/ProjectService.h"

#include <algorithm>

#include "core/model/Workspace.h"

namespace quorvel {

ProjectService::ProjectService(Dependencies dependencies)
    : repository_(std::move(dependencies.repository)),
      archiveProjectUseCase_(std::move(dependencies.archiveProjectUseCase)),
      updateProjectUseCase_(std::move(dependencies.updateProjectUseCase)),
      syncRequester_(std::move(dependencies.syncRequester)),
      logger_(std::move(dependencies.logger)),
      trackingStateRepository_(std::move(dependencies.trackingStateRepository)) {}

std::vector<Project> ProjectService::allProjects() {
    try {
        auto projects = repository_->fetchAll();
        const auto activeWorkspaceId = trackingStateRepository_->load().activeWorkspaceId;
        if (!activeWorkspaceId) {
            return projects;
        }
        // With workspace A active, a project of B is removed, while one of A or of the system
        // workspace stays. A default project stays whatever workspace it names.
        std::erase_if(projects, [&](const Project& p) {
            return !p.isDefault && p.workspaceId != *activeWorkspaceId &&
                   p.workspaceId != Workspace::systemWorkspaceId;
        });
        return projects;
    } catch (const std::exception& error) {
        logError(error);
        // Also returned when the list was read but the tracking state was not: without the active
        // workspace the list cannot be filtered.
        return {Project::workTimeProject(), Project::pauseProject()};
    }
}

std::vector<Project> ProjectService::selectableProjects() {
    auto projects = allProjects();
    std::erase_if(projects, [](const Project& p) { return p.isArchived || p.isDefault; });
    return projects;
}

std::vector<Project> ProjectService::customProjects() {
    auto projects = allProjects();
    std::erase_if(projects, [](const Project& p) { return p.isDefault; });
    return projects;
}

// The limit applies to the ids, before the filter below. Five ids, of which one is archived and
// one belongs to another workspace, give three projects. The result keeps the order of the ids.
std::vector<Project> ProjectService::recentProjects(std::size_t limit) {
    std::vector<Uuid> ids;
    try {
        ids = repository_->recentProjectIds(limit);
    } catch (const std::exception& error) {
        logError(error);
        return {};
    }
    // When this falls back to the built-ins, the ids of other projects find no match and are
    // skipped.
    const auto projects = allProjects();
    std::vector<Project> result;
    for (const auto& id : ids) {
        auto it = std::find_if(projects.begin(), projects.end(),
                               [&](const Project& p) { return p.id == id; });
        if (it != projects.end() && !it->isArchived) {
            result.push_back(*it);
        }
    }
    return result;
}

// Searches the filtered list, so a project of another workspace gives none, while an archived one
// is found.
std::optional<Project> ProjectService::project(const Uuid& id) {
    const auto projects = allProjects();
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const Project& p) { return p.id == id; });
    if (it == projects.end()) {
        return std::nullopt;
    }
    return *it;
}

bool ProjectService::setArchived(const Uuid& id, bool archived) {
    try {
        archiveProjectUseCase_->execute(id, archived);
    } catch (const std::exception& error) {
        logError(error);
        return false;
    }
    // Reached only after the use case returned normally, so a failed change asks for no sync.
    syncRequester_->requestSync();
    return true;
}

bool ProjectService::updateProject(const Uuid& id, const std::string& name,
                                   const std::string& colorHex, const std::string& customer,
                                   const std::string& notes) {
    try {
        updateProjectUseCase_->execute(id, name, colorHex, customer, notes);
    } catch (const std::exception& error) {
        logError(error);
        return false;
    }
    syncRequester_->requestSync();
    return true;
}

void ProjectService::logError(const std::exception& error) {
    logger_->error(std::string("ProjectService Fehler: ") + error.what());
}

}  // namespace quorvel
