#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "cloud/RejectedRows.h"
#include "cloud/RemoteStores.h"
#include "cloud/SyncBaseline.h"
#include "core/concurrency/RecordLocking.h"
#include "core/model/Calendar.h"
#include "core/ports/AppLogging.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/ProjectRepositoryProtocol.h"
#include "core/storage/SyncStateRepositoryProtocol.h"
#include "core/storage/TimeEntryRepositoryProtocol.h"
#include "core/storage/TrackingStateRepositoryProtocol.h"
#include "core/storage/WorkspaceRepositoryProtocol.h"
#include "core/usecases/EndLeftRunningEntryUseCase.h"

namespace quorvel {

/// The session a run started for has ended (signed out, or another user signed in) and its
/// local copies were wiped: the run stops before writing anything more.
class SyncSessionEndedError : public std::runtime_error {
  public:
    SyncSessionEndedError() : std::runtime_error("sessionEnded") {}
};

/// The local side of the sync run, shared by every run of one engine.
struct SyncLocalRecords {
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository;
    std::shared_ptr<ProjectRepositoryProtocol> projectRepository;
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository;
    std::shared_ptr<TrackingStateRepositoryProtocol> trackingStateRepository;
    std::shared_ptr<SyncStateRepositoryProtocol> syncStateRepository;
    std::shared_ptr<RecordLocking> recordLock;
    std::shared_ptr<ClockProviding> clock;
    /// The copies the backend refused, remembered by every run of the engine that holds this.
    std::shared_ptr<RejectedRows> rejectedRows = std::make_shared<RejectedRows>();
    /// Ends an entry this device left running when it comes back; none: rows stay as they come.
    std::shared_ptr<EndLeftRunningEntryUseCase> endLeftRunningEntry;
    /// What the runs of the engine that holds this have established, for the next one.
    std::shared_ptr<SyncBaseline> baseline = std::make_shared<SyncBaseline>();
};

/// The four phases of one sync run for one signed-in user: workspaces (read only), projects
/// and time entries (merged both ways), and the purge of old tombstones.
///
/// Time entries are read whole on the first run of a session and once a day (`SyncBaseline`);
/// every other run reads what changed since: the day records written here since the last run
/// settled them, and the backend's rows stamped since a day before the last complete read
/// began. What neither side changed was in step after that run, so the merge of the rest gives
/// what a merge of everything would: a local entry without a row among those read is pushed
/// when it is newer than every row left unread, and its row is read by id otherwise; a row
/// meets the local copy of its entry wherever that is stored. Day records are written once per
/// run each, and a record the backend's copies alone changed does not count as changed here.
///
/// A row the backend refuses for what it is (RejectedWriteError) fails neither its push nor its
/// phase: the other rows and the later phases go on, the copy is remembered in `rejectedRows`
/// and not sent again unchanged until its time to retry, and `reportRejectedRows` then fails
/// the run with that refusal while such a copy waits.
///
/// Thread contract: one run at a time, on a worker (the engine's pipeline sees to it); each
/// phase blocks on the network. The record lock is never held across a network call: a phase
/// fetches first, then merges and writes in short batches under the lock, checking before each
/// batch that its session is still current and that the tick has not changed a record it is
/// about to replace (such a record is left for the next run). Throws the first error: AppError
/// from the backend, StorageError from the store, CalendarDayMappingError, DuplicateRowError
/// or SyncSessionEndedError.
class SyncRun {
  public:
    SyncRun(SyncLocalRecords local, Uuid userId, std::function<bool()> sessionIsCurrent);

    void syncWorkspacesPhase(RemoteWorkspaceStoreProtocol& store);
    void syncProjectsPhase(RemoteProjectStoreProtocol& store);
    void syncTimeEntriesPhase(RemoteTimeEntryStoreProtocol& store);
    void purgeTombstonesPhase(RemoteTimeEntryStoreProtocol& store);
    /// After the phases: throws RejectedWriteError with the latest refusal while a copy the
    /// backend refused still waits to go out.
    void reportRejectedRows();

    /// The calendar of a stored workspace's zone; Europe/Berlin when the workspace is not
    /// stored or its zone is unknown. The stored list is read once per phase.
    Calendar timeZone(const Uuid& workspaceId);

    /// How many local writes make one batch under the record lock: small enough that a tick
    /// waiting for the lock waits for milliseconds, not for a whole first sync.
    static constexpr std::size_t kWriteBatchSize = 100;

  private:
    /// What the time-entry phase read on each side.
    struct EntriesRead {
        bool full = false;
        Date readStart;
        std::vector<TimeEntryRemoteDTO> rows;
        /// The day records read for the local side: every one, or the changed ones.
        std::vector<StoredDay> days;
        /// Their entries, then the unchanged local copies of the rows read.
        std::vector<TimeEntry> local;
    };
    EntriesRead readAllEntries(RemoteTimeEntryStoreProtocol& store);
    EntriesRead readChangedEntries(RemoteTimeEntryStoreProtocol& store, Date since);
    /// The stored copies of the rows' entries that the changed day records do not hold.
    std::vector<TimeEntry> storedCopiesOf(const std::vector<const TimeEntryRemoteDTO*>& rows);
    /// Saves the rows the merge took, one write per day record; returns the copies moved out
    /// of the default workspace on the way, which are still to push.
    std::vector<TimeEntry> saveRows(const std::vector<TimeEntryRemoteDTO>& rows,
                                    const std::unordered_map<Uuid, const TimeEntry*>& localById,
                                    std::vector<TimeEntry>& saved);
    /// After the push: the day records read count as in step, except those of entries still
    /// waiting to go out, and the baseline takes in the read.
    void settleEntries(const EntriesRead& read, const std::vector<TimeEntry>& saved,
                       const std::unordered_set<Uuid>& waiting);

    /// The record lock, once the session is known to be still current.
    std::unique_lock<std::recursive_mutex> lockForWrites();
    void forgetWorkspaceZones();
    void moveDefaultWorkspaceRecords(const Uuid& personalWorkspaceId);
    /// The workspaces whose projects this user makes on this device: the default one and the
    /// stored personal ones.
    std::unordered_set<Uuid> ownWorkspaceIds();
    /// The stored copy of the entry in the record of `day`, tombstone or not.
    std::optional<TimeEntry> storedCopy(const Uuid& id, Date day);
    /// A last change later than `backendStamp` and not earlier than now, in whole milliseconds.
    Date stampAfter(Date backendStamp) const;

    SyncLocalRecords local_;
    Uuid userId_;
    std::function<bool()> sessionIsCurrent_;
    std::optional<std::unordered_map<Uuid, Calendar>> zones_;
    /// Where the records of the default workspace go; set by the workspace phase.
    std::optional<Uuid> personalWorkspaceId_;
};

}  // namespace quorvel
