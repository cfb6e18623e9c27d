#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/concurrency/RecordLocking.h"
#include "core/model/Calendar.h"
#include "core/model/TrackingSnapshot.h"
#include "core/ports/AppLogging.h"
#include "core/ports/ClockProviding.h"
#include "core/ports/ScreenLockStatusProviding.h"
#include "core/storage/DeviceEntryRepositoryProtocol.h"
#include "core/storage/TimeEntryRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"
#include "core/storage/WorkspaceRepositoryProtocol.h"

namespace quorvel {

/// One tracking tick: keeps exactly one automatic entry open for the active project while
/// tracking is on and the screen is unlocked; closes it on a gap, a new day, a lock, or a time
/// before the last tick's (the clock was set back). Entries that the user's other devices keep
/// running are theirs to end: the tick ends only entries this device opened.
/// Thread contract: the main thread, one tick at a time; asks the screen-lock probe (which may
/// block briefly) before it takes the record lock, then blocks only on the store; publishes
/// nothing itself.
class ProcessTickUseCase {
  public:
    struct Dependencies {
        std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository;
        std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository;
        std::shared_ptr<ClockProviding> clock;
        std::shared_ptr<ScreenLockStatusProviding> screenLockStatusProvider;
        std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository;
        std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository;
        std::shared_ptr<RecordLocking> recordLock;
        std::shared_ptr<AppLogging> logger;
    };

    explicit ProcessTickUseCase(Dependencies dependencies);

    /// Throws the repositories' StorageError; writes made before the throw stay stored.
    TrackingSnapshot execute();

    /// The calendar days of a workspace are counted in; the fallback for none or unknown.
    Calendar calendar(const std::optional<Uuid>& workspaceId);

  private:
    /// Ends this device's running entries that are not the open one, before a new entry opens.
    /// Returns the device record, with the end of each entry found ended.
    std::vector<DeviceEntry> repairRunningEntries(Date now);
    /// Logs each day record that does not decode once, by key, while it stays so.
    void reportUndecodable(const std::vector<std::string>& keys);

    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository_;
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository_;
    std::shared_ptr<ClockProviding> clock_;
    std::shared_ptr<ScreenLockStatusProviding> screenLockStatusProvider_;
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository_;
    std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository_;
    std::shared_ptr<RecordLocking> recordLock_;
    std::shared_ptr<AppLogging> logger_;
    Calendar calendar_;
    std::mutex reportedMutex_;
    std::set<std::string> reportedKeys_;
};

}  // namespace quorvel
