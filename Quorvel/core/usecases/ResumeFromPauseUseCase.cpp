/*
 * Picks the project to go back to after a pause and hands it to the project switch, which does the
 * writing. The remembered id is checked against the stored list first, so a missing or archived
 * project leads to work time instead of an error. Both steps run under one hold of the record
 * lock.
 */
#include "core/usecases/ResumeFromPauseUseCase.h"

#include <algorithm>

namespace quorvel {

ResumeFromPauseUseCase::ResumeFromPauseUseCase(
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
    std::shared_ptr<SwitchProjectUseCase> switchProjectUseCase,
    std::shared_ptr<RecordLocking> recordLock)
    : stateRepository_(std::move(stateRepository)),
      projectRepository_(std::move(projectRepository)),
      switchProjectUseCase_(std::move(switchProjectUseCase)),
      recordLock_(std::move(recordLock)) {}

Uuid ResumeFromPauseUseCase::resumeTarget(const std::optional<Uuid>& lastProjectId) {
    if (!lastProjectId) {
        return Project::workTimeProjectId;
    }
    // A remembered pause comes back as pause; if pause is still active, the switch then returns
    // without changing anything.
    if (*lastProjectId == Project::workTimeProjectId || *lastProjectId == Project::pauseProjectId) {
        return *lastProjectId;
    }
    const auto projects = projectRepository_->fetchAll();
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const Project& p) { return p.id == *lastProjectId; });
    // The workspace is not compared here, so the switch can still refuse the project with
    // projectNotInActiveWorkspace.
    if (it == projects.end() || it->isArchived) {
        return Project::workTimeProjectId;
    }
    return *lastProjectId;
}

void ResumeFromPauseUseCase::execute() {
    // The remembered project and the switch belong to one state; the lock is recursive, so
    // the switch's own hold nests inside this one.
    auto lock = recordLock_->lockRecords();
    const TrackingState state = stateRepository_->load();
    switchProjectUseCase_->execute(resumeTarget(state.lastActiveProjectIdBeforePause));
}

}  // namespace quorvel
