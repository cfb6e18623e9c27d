#pragma once

#include <memory>
#include <string_view>

#include "core/concurrency/RecordLocking.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/ProjectRepositoryProtocol.h"

namespace quorvel {

/// Changes the name, colour, customer and notes of one of the user's projects.
class UpdateProjectUseCase {
  public:
    UpdateProjectUseCase(std::shared_ptr<ProjectRepositoryProtocol> projectRepository,
                         std::shared_ptr<ClockProviding> clock,
                         std::shared_ptr<RecordLocking> recordLock);

    /// Validates the texts as the new-project form does and stores them trimmed (the colour as
    /// passed) with `updatedAt` now; unchanged texts cause no write. Archived flag and
    /// workspace stay. Throws the first failing validation rule before anything is read,
    /// `projectNotFound` for an unknown id and for the built-ins (their names and colours are
    /// fixed), and the repository's StorageError.
    Project execute(const Uuid& projectId, std::string_view name, std::string_view colorHex,
                    std::string_view customer, std::string_view notes);

  private:
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
