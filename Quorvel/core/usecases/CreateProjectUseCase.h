#pragma once

#include <memory>
#include <string_view>

#include "core/concurrency/RecordLocking.h"
#include "core/model/Project.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/ProjectRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"

namespace quorvel {

/// Stores a new project from the form's texts in the active workspace (the default one when
/// none is active). A name that another project has is accepted; the form only warns.
class CreateProjectUseCase {
  public:
    CreateProjectUseCase(std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
                         std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                         std::shared_ptr<ClockProviding> clock,
                         std::shared_ptr<RecordLocking> recordLock);

    /// Throws DomainValidationError before writing anything, or the repositories'
    /// StorageError.
    Project execute(std::string_view name, std::string_view colorHex, std::string_view customer,
                    std::string_view notes);

  private:
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository_;
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
