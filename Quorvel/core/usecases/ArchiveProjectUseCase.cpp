/*
 * Sets a project's archived flag by reading the project, comparing and writing it back, all under
 * the record lock.
 */
#include "core/usecases/ArchiveProjectUseCase.h"

#include "core/services/CustomProjectLookup.h"

namespace quorvel {

ArchiveProjectUseCase::ArchiveProjectUseCase(
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
    std::shared_ptr<ClockProviding> clock, std::shared_ptr<RecordLocking> recordLock)
    : projectRepository_(std::move(projectRepository)),
      clock_(std::move(clock)),
      recordLock_(std::move(recordLock)) {}

Project ArchiveProjectUseCase::execute(const Uuid& projectId, bool archived) {
    // Taken before the lock, so `updatedAt` does not include time spent waiting for it.
    const Date now = clock_->now();
    // A sync run may rewrite the project between our read and our write.
    auto lock = recordLock_->lockRecords();
    Project project = customProject(*projectRepository_, projectId);
    // Returning before the stamp keeps `updatedAt` unchanged, so archiving an archived project
    // again does not make it look newly edited.
    if (project.isArchived == archived) {
        return project;
    }
    project.isArchived = archived;
    project.updatedAt = now;
    projectRepository_->save(project);
    return project;
}

}  // namespace quorvel
