#pragma once

#include <memory>

#include "AppLogging.h"
#include "ClockProviding.h"
#include "RecordLocking.h"
#include "TimeEntryRepositoryProtocol.h"
#include "TrackingStateRepositoryProtocol.h"

namespace quorvel {

/// Closes every running entry, as quitting and signing out do, so that no entry stays open
/// while nothing ticks. An entry ends now when the last tick is recent, else at the last
/// tick, else at its last change; it always lasts at least one second.
class CloseRunningEntriesUseCase {
  public:
    CloseRunningEntriesUseCase(std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
                               std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                               std::shared_ptr<ClockProviding> clock,
                               std::shared_ptr<AppLogging> logger,
                               std::shared_ptr<RecordLocking> recordLock);

    /// Never throws: the first failure stops it and is logged; entries closed before it stay
    /// closed. With `clearActiveEntry` the tracking state forgets its open entry too.
    void execute(bool clearActiveEntry);

  private:
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository_;
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<AppLogging> logger_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
