/*
 * Sets or clears the archived flag of one project. Under the record lock it reads all projects,
 * finds the one with the id, changes a copy and saves that. A missing project throws, and a flag
 * that already has the wanted value leaves the store untouched.
 */
#include "ArchiveProjectUseCase.h"

#include <algorithm>

#include "DomainValidationError.h"

namespace quorvel {

ArchiveProjectUseCase::ArchiveProjectUseCase(
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
    std::shared_ptr<ClockProviding> clock, std::shared_ptr<RecordLocking> recordLock)
    : projectRepository_(std::move(projectRepository)),
      clock_(std::move(clock)),
      recordLock_(std::move(recordLock)) {}

Project ArchiveProjectUseCase::execute(const Uuid& projectId, bool archived) {
    const Date now = clock_->now();
    // These two fixed projects are reported as not found before the lock is taken or the
    // repository is read.
    if (projectId == Project::workTimeProjectId || projectId == Project::pauseProjectId) {
        throw DomainValidationError(DomainValidationError::Case::projectNotFound);
    }
    // A sync run may rewrite the project between our read and our write.
    auto lock = recordLock_->lockRecords();
    const auto projects = projectRepository_->fetchAll();
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const Project& p) { return p.id == projectId; });
    if (it == projects.end()) {
        throw DomainValidationError(DomainValidationError::Case::projectNotFound);
    }
    Project project = *it;
    // Returning here keeps the old `updatedAt`, so a repeated request does not make the project
    // look newly changed.
    if (project.isArchived == archived) {
        return project;
    }
    project.isArchived = archived;
    project.updatedAt = now;
    projectRepository_->save(project);
    return project;
}

}  // namespace quorvel
