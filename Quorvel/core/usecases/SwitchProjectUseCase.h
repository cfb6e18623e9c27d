#pragma once

#include <memory>

#include "core/concurrency/RecordLocking.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/ProjectRepositoryProtocol.h"
#include "core/storage/TimeEntryRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"

namespace quorvel {

/// Makes a project the active one: closes the running entry at now and leaves no entry open,
/// so the tick that follows opens one for the new project.
class SwitchProjectUseCase {
  public:
    SwitchProjectUseCase(std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
                         std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                         std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
                         std::shared_ptr<ClockProviding> clock,
                         std::shared_ptr<RecordLocking> recordLock);

    /// Throws DomainValidationError (projectNotFound, projectArchived,
    /// projectNotInActiveWorkspace) before writing anything, or the repositories'
    /// StorageError; writes made before a failure stay stored.
    void execute(const Uuid& projectId);

  private:
    void validate(const Uuid& projectId, const TrackingState& state);

    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository_;
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
