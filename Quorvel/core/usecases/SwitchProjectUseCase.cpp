#include "core/usecases/SwitchProjectUseCase.h"

#include <algorithm>

#include "core/messages/DomainValidationError.h"

namespace quorvel {

SwitchProjectUseCase::SwitchProjectUseCase(
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
    std::shared_ptr<ClockProviding> clock, std::shared_ptr<RecordLocking> recordLock)
    : timeEntryRepository_(std::move(timeEntryRepository)),
      stateRepository_(std::move(stateRepository)),
      projectRepository_(std::move(projectRepository)),
      clock_(std::move(clock)),
      recordLock_(std::move(recordLock)) {}

void SwitchProjectUseCase::validate(const Uuid& projectId, const TrackingState& state) {
    // The built-ins always exist; not looking them up keeps pause and work time available
    // even when the project list cannot be read.
    if (projectId == Project::workTimeProjectId || projectId == Project::pauseProjectId) {
        return;
    }
    const auto projects = projectRepository_->fetchAll();
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const Project& p) { return p.id == projectId; });
    if (it == projects.end()) {
        throw DomainValidationError(DomainValidationError::Case::projectNotFound);
    }
    if (it->isArchived) {
        throw DomainValidationError(DomainValidationError::Case::projectArchived);
    }
    if (state.activeWorkspaceId && it->workspaceId != Workspace::systemWorkspaceId &&
        it->workspaceId != *state.activeWorkspaceId) {
        throw DomainValidationError(DomainValidationError::Case::projectNotInActiveWorkspace);
    }
}

void SwitchProjectUseCase::execute(const Uuid& projectId) {
    // One step against a sync run: it must neither revive the closed entry nor lose the switch.
    auto lock = recordLock_->lockRecords();
    const Date now = clock_->now();
    TrackingState state = stateRepository_->load();

    validate(projectId, state);
    if (projectId == state.activeProjectId) {
        return;
    }

    if (state.activeEntryId && state.activeEntryDay) {
        if (auto entry = timeEntryRepository_->entry(*state.activeEntryId, *state.activeEntryDay)) {
            // A clock set back since the last tick ends it at the last tick, as a tick would;
            // and no entry ends before it starts.
            const Date end = state.lastTickDate ? std::max(now, *state.lastTickDate) : now;
            entry->endTime = std::max(end, entry->startTime);
            entry->updatedAt = now;
            timeEntryRepository_->save(*entry);
        }
    }

    if (projectId == Project::pauseProjectId) {
        state.lastActiveProjectIdBeforePause = state.activeProjectId;
    }
    state.activeProjectId = projectId;
    state.activeEntryId.reset();
    state.activeEntryDay.reset();
    state.lastTickDate = now;
    stateRepository_->save(state);

    projectRepository_->markRecentlyUsed(projectId);
}

}  // namespace quorvel
