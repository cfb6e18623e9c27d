#pragma once

#include <exception>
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
/// Thread contract: any thread; takes the record lock for its reads and writes.
class CloseRunningEntriesUseCase {
  public:
    CloseRunningEntriesUseCase(std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
                               std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                               std::shared_ptr<ClockProviding> clock,
                               std::shared_ptr<AppLogging> logger,
                               std::shared_ptr<RecordLocking> recordLock);

    /// Never throws: the first failure stops it and is logged; entries closed before it stay
    /// closed. With `clearActiveEntry` the tracking state forgets its open entry too. Returns
    /// the failure that left a running entry open (a store that cannot be read or written),
    /// or null when none is left open; a state that could not forget its entry is only logged.
    std::exception_ptr execute(bool clearActiveEntry);

  private:
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository_;
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<AppLogging> logger_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
