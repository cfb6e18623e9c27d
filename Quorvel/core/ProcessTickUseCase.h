#pragma once

#include <memory>
#include <optional>

#include "Calendar.h"
#include "ClockProviding.h"
#include "RecordLocking.h"
#include "ScreenLockStatusProviding.h"
#include "TimeEntryRepositoryProtocol.h"
#include "TrackingSnapshot.h"
#include "TrackingStateRepositoryProtocol.h"
#include "WorkspaceRepositoryProtocol.h"

namespace quorvel {

/// One tracking tick: keeps exactly one automatic entry open for the active project while
/// tracking is on and the screen is unlocked; closes it on a gap, a new day or a lock.
class ProcessTickUseCase {
  public:
    ProcessTickUseCase(std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
                       std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
                       std::shared_ptr<ClockProviding> clock,
                       std::shared_ptr<ScreenLockStatusProviding> screenLockStatusProvider,
                       std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository,
                       std::shared_ptr<RecordLocking> recordLock);

    /// Throws the repositories' StorageError; writes made before the throw stay stored.
    TrackingSnapshot execute();

    /// The calendar days of a workspace are counted in; the fallback for none or unknown.
    Calendar calendar(const std::optional<Uuid>& workspaceId);

  private:
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository_;
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<ScreenLockStatusProviding> screenLockStatusProvider_;
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository_;
    std::shared_ptr<RecordLocking> recordLock_;
    Calendar calendar_;
};

}  // namespace quorvel
