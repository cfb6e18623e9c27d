#pragma once

#include <memory>
#include <optional>

#include "core/concurrency/RecordLocking.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/DeviceEntryRepositoryProtocol.h"
#include "core/storage/TimeEntryRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"
#include "core/storage/WorkspaceRepositoryProtocol.h"

namespace quorvel {

/// Ends an entry that this device opened and left running in an earlier session when it comes
/// back from the backend (a session that ended while tracking leaves it running there, and the
/// next sign-in brings it back, as does a sign-out whose last push failed after the entry was
/// closed here). No tick keeps it alive, so it ends at its last keep-alive, as the tick's
/// repair ends a stale entry, or at the end this device gave it when that is earlier; only
/// one entry of this device runs. The entry the
/// tick keeps open and the entries of the user's other devices are left as they come.
/// Thread contract: a sync worker; takes the record lock (the run may hold it already) and
/// blocks only on the store.
class EndLeftRunningEntryUseCase {
  public:
    EndLeftRunningEntryUseCase(std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
                               std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                               std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository,
                               std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository,
                               std::shared_ptr<ClockProviding> clock,
                               std::shared_ptr<RecordLocking> recordLock);

    /// `incoming` as it is about to be stored here. The ended copy (end and last change set)
    /// for the caller to store and push; none when it stays as it is. Throws the store's
    /// StorageError.
    std::optional<TimeEntry> execute(const TimeEntry& incoming);

  private:
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository_;
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository_;
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<RecordLocking> recordLock_;
};

}  // namespace quorvel
