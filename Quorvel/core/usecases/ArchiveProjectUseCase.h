#pragma once

#include <memory>

#include "core/concurrency/RecordLocking.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/ProjectRepositoryProtocol.h"

namespace quorvel {

/// Archives or brings back one of the user's projects.
class ArchiveProjectUseCase {
  public:
    ArchiveProjectUseCase(std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
                          std::shared_ptr<ClockProviding> clock,
                          std::shared_ptr<RecordLocking> recordLock);

    /// Sets the archived flag and stamps `updatedAt` with now; a project already in that state
    /// is returned as stored, without a write. Throws `projectNotFound` for an unknown id and
    /// for the built-ins (they are never archived), and the repository's StorageError.
    Project execute(const Uuid& projectId, bool archived);

  private:
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
