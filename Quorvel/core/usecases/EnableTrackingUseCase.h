#pragma once

#include <memory>

#include "core/concurrency/RecordLocking.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"

namespace quorvel {

/// Switches tracking on. Also when it is on already: the last tick time is set anew, so the
/// following tick sees no gap.
class EnableTrackingUseCase {
  public:
    EnableTrackingUseCase(std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                          std::shared_ptr<ClockProviding> clock,
                          std::shared_ptr<RecordLocking> recordLock);

    /// Throws the repository's StorageError.
    void execute();

  private:
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
