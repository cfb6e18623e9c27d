#pragma once

#include <memory>
#include <optional>

#include "core/concurrency/RecordLocking.h"
#include "core/storage/ProjectRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"
#include "core/usecases/SwitchProjectUseCase.h"

namespace quorvel {

/// Ends a pause by switching back to the project that ran before it, or to work time when
/// that one is gone or archived.
class ResumeFromPauseUseCase {
  public:
    ResumeFromPauseUseCase(std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                           std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
                           std::shared_ptr<SwitchProjectUseCase> switchProjectUseCase,
                           std::shared_ptr<RecordLocking> recordLock);

    /// Throws what the switch throws, or the repositories' StorageError.
    void execute();

    /// The project to return to for the remembered one.
    Uuid resumeTarget(const std::optional<Uuid>& lastProjectId);

  private:
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository_;
    std::shared_ptr<SwitchProjectUseCase> switchProjectUseCase_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
