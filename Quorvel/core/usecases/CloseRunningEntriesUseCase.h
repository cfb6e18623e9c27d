#pragma once

#include <exception>
#include <memory>

#include "core/concurrency/RecordLocking.h"
#include "core/ports/AppLogging.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/DeviceEntryRepositoryProtocol.h"
#include "core/storage/TimeEntryRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"
#include "core/storage/WorkspaceRepositoryProtocol.h"

namespace quorvel {

/// Closes this device's running entries, as quitting and signing out do, so that none stays
/// open while nothing ticks; entries the user's other devices keep running are theirs to end.
/// The open entry ends now when the last tick is recent, else at the last tick (also when the
/// clock was set back since), else at its last change; it always lasts at least one second.
/// Any other entry of this device was kept alive by no tick and ends at its last keep-alive,
/// as the tick's repair ends it.
/// Thread contract: any thread (the quit flush's, a sync worker's); holds the record lock
/// throughout and blocks only on the store.
class CloseRunningEntriesUseCase {
  public:
    CloseRunningEntriesUseCase(std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
                               std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                               std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository,
                               std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository,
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
    std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository_;
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<AppLogging> logger_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
