#include "SyncRun.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "RejectedWrite.h"
#include "SyncMergePlan.h"
#include "core/Project.h"
#include "core/Workspace.h"

namespace quorvel {

namespace {

constexpr double kPurgeIntervalSeconds = 86'400.0;
constexpr double kTombstoneLifetimeSeconds = 15'552'000.0;

/// Runs `write` for each item, a batch at a time, each batch under a fresh hold of the lock.
template <class Item, class Lock, class Write>
void inBatches(const std::vector<Item>& items, Lock&& lock, Write&& write) {
    for (std::size_t start = 0; start < items.size(); start += SyncRun::kWriteBatchSize) {
        auto hold = lock();
        const std::size_t end = std::min(items.size(), start + SyncRun::kWriteBatchSize);
        for (std::size_t i = start; i < end; ++i)
            write(items[i]);
    }
}

std::optional<TimeEntry> storedCopy(TimeEntryRepositoryProtocol& repository, const Uuid& id,
                                    Date day) {
    for (auto& entry : repository.entriesIncludingDeleted(day)) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

/// Replaces the stored copy `before` with `after`. When the day moves to another day record
/// the old record drops the id, so no entry is ever stored twice.
void replaceEntry(TimeEntryRepositoryProtocol& repository, const std::optional<TimeEntry>& before,
                  const TimeEntry& after) {
    if (before && defaultTimeZone().dayText(before->day) != defaultTimeZone().dayText(after.day)) {
        repository.remove(before->id, before->day);
    }
    repository.save(after);
}

AppError appErrorOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& app) {
        return app;
    } catch (...) {
        return AppError(AppError::Case::unknown);
    }
}

/// Pushes the records the merge wants out, except copies the backend refused before whose
/// time to retry has not come; remembers what it refuses now and forgets what lands.
template <class Record, class ToRow, class Upsert>
void pushUnlessRefused(RejectedRows& refusals, RejectedRows::Table table, const Uuid& userId,
                       Date now, const std::vector<Record>& records, ToRow&& toRow,
                       Upsert&& upsert) {
    std::unordered_set<Uuid> waiting;
    using Row = std::decay_t<decltype(toRow(records.front()))>;
    std::vector<Row> rows;
    for (const Record& record : records) {
        waiting.insert(record.id);
        if (!refusals.holdsBack(table, userId, record.id, record.updatedAt, now))
            rows.push_back(toRow(record));
    }
    refusals.keepOnly(table, userId, waiting);
    std::unordered_set<Uuid> refused;
    pushWithRowRetry(
        rows, upsert, isRejectedWrite, [&](const Row& row, const std::exception_ptr& error) {
            refused.insert(row.id);
            refusals.remember(table, userId, row.id, row.updatedAt, appErrorOf(error), now);
        });
    for (const Row& row : rows) {
        if (!refused.contains(row.id))
            refusals.forget(table, userId, row.id);
    }
}

}  // namespace

SyncRun::SyncRun(SyncLocalRecords local, Uuid userId, std::function<bool()> sessionIsCurrent)
    : local_(std::move(local)), userId_(userId), sessionIsCurrent_(std::move(sessionIsCurrent)) {}

std::unique_lock<std::recursive_mutex> SyncRun::lockForWrites() {
    auto lock = local_.recordLock->lockRecords();
    if (!sessionIsCurrent_())
        throw SyncSessionEndedError();
    return lock;
}

void SyncRun::forgetWorkspaceZones() {
    zones_.reset();
}

Calendar SyncRun::timeZone(const Uuid& workspaceId) {
    if (!zones_) {
        zones_.emplace();
        std::vector<Workspace> workspaces;
        try {
            workspaces = local_.workspaceRepository->fetchAll();
        } catch (const std::exception&) {
            // An unreadable list counts as empty: every zone falls back to the default.
        }
        for (const auto& workspace : workspaces) {
            if (zones_->contains(workspace.id))
                continue;  // the first one with the id counts
            auto calendar = Calendar::withTimeZone(workspace.timezone);
            zones_->emplace(workspace.id, calendar ? *calendar : defaultTimeZone());
        }
    }
    auto found = zones_->find(workspaceId);
    return found == zones_->end() ? defaultTimeZone() : found->second;
}

void SyncRun::syncWorkspacesPhase(RemoteWorkspaceStoreProtocol& store) {
    const auto rows = store.fetchAll();
    std::vector<Workspace> workspaces;
    workspaces.reserve(rows.size());
    for (const auto& row : rows)
        workspaces.push_back(row.toWorkspace());

    std::optional<Uuid> personalWorkspaceId;
    {
        auto lock = lockForWrites();
        local_.workspaceRepository->saveAll(workspaces);
        forgetWorkspaceZones();
        TrackingState state = local_.trackingStateRepository->load();
        const bool stillListed =
            state.activeWorkspaceId &&
            std::any_of(workspaces.begin(), workspaces.end(),
                        [&](const Workspace& w) { return w.id == *state.activeWorkspaceId; });
        if (!stillListed) {
            state.activeWorkspaceId.reset();
            for (const auto& workspace : workspaces) {
                if (workspace.workspaceType == WorkspaceType::personal) {
                    state.activeWorkspaceId = workspace.id;
                    break;
                }
            }
            local_.trackingStateRepository->save(state);
        }
        personalWorkspaceId = local_.workspaceRepository->firstPersonalWorkspaceId();
    }
    personalWorkspaceId_ = personalWorkspaceId;
    if (personalWorkspaceId)
        moveDefaultWorkspaceRecords(*personalWorkspaceId);
}

std::unordered_set<Uuid> SyncRun::ownWorkspaceIds() {
    std::unordered_set<Uuid> own{Workspace::systemWorkspaceId};
    for (const auto& workspace : local_.workspaceRepository->fetchAll()) {
        if (workspace.workspaceType == WorkspaceType::personal)
            own.insert(workspace.id);
    }
    return own;
}

Date SyncRun::stampAfter(Date backendStamp) const {
    return dateFromUnixMilliseconds(std::max(nearestUnixMilliseconds(local_.clock->now()),
                                             nearestUnixMilliseconds(backendStamp) + 1));
}

void SyncRun::moveDefaultWorkspaceRecords(const Uuid& personalWorkspaceId) {
    std::vector<TimeEntry> toMove;
    {
        auto lock = lockForWrites();
        for (auto& entry : local_.timeEntryRepository->allEntriesIncludingDeleted()) {
            if (entry.workspaceId == Workspace::systemWorkspaceId)
                toMove.push_back(entry);
        }
    }
    // The entry's calendar day follows it into the workspace's zone, so the backend gets the
    // date the user saw; its last change stays as it was.
    const Calendar zone = timeZone(personalWorkspaceId);
    inBatches(
        toMove, [&] { return lockForWrites(); },
        [&](const TimeEntry& planned) {
            auto current = storedCopy(*local_.timeEntryRepository, planned.id, planned.day);
            if (!current || current->workspaceId != Workspace::systemWorkspaceId)
                return;
            TimeEntry moved = *current;
            moved.workspaceId = personalWorkspaceId;
            moved.day = zone.startOfDay(moved.startTime);
            replaceEntry(*local_.timeEntryRepository, current, moved);
        });

    auto lock = lockForWrites();
    for (Project project : local_.projectRepository->fetchAll()) {
        if (project.isDefault || project.workspaceId != Workspace::systemWorkspaceId)
            continue;
        project.workspaceId = personalWorkspaceId;
        local_.projectRepository->save(project);
    }
}

void SyncRun::syncProjectsPhase(RemoteProjectStoreProtocol& store) {
    const auto rows = store.fetchAll();
    std::vector<Project> toPush;
    {
        auto lock = lockForWrites();
        std::vector<Project> localProjects;
        for (auto& project : local_.projectRepository->fetchAll()) {
            if (!project.isDefault)
                localProjects.push_back(std::move(project));
        }
        const auto plan = planSyncMerge(localProjects, rows);
        std::unordered_map<Uuid, const Project*> localById;
        for (const auto& project : localProjects)
            localById.emplace(project.id, &project);
        for (const auto& row : plan.rowsToSave) {
            Project project = row.toProject();
            // A backend copy still in the default workspace lives in the personal one here, as
            // the workspace phase moved it: the update of a pushed project never moves the
            // backend's copy, so taking its workspace would move it back on every run.
            if (personalWorkspaceId_ && !project.isDefault &&
                project.workspaceId == Workspace::systemWorkspaceId) {
                project.workspaceId = *personalWorkspaceId_;
            }
            // Saving a copy identical to the stored one would change nothing but cost a write.
            auto known = localById.find(project.id);
            if (known != localById.end() && *known->second == project)
                continue;
            local_.projectRepository->save(project);
        }
        std::unordered_set<Uuid> rowIds;
        for (const auto& row : rows)
            rowIds.insert(row.id);
        const auto own = ownWorkspaceIds();
        for (const auto& project : plan.recordsToPush) {
            // Only this device has it. Made here, it is in the default or a personal workspace.
            // One of another workspace came from the backend, and its row is out of sight now
            // (the membership ended, its owner deleted it): not this user's to create again.
            if (!rowIds.contains(project.id) && !own.contains(project.workspaceId))
                continue;
            toPush.push_back(project);
        }
    }
    pushUnlessRefused(
        *local_.rejectedRows, RejectedRows::Table::projects, userId_, local_.clock->now(), toPush,
        [&](const Project& project) { return ProjectRemoteDTO::fromProject(project, userId_); },
        [&](const std::vector<ProjectRemoteDTO>& list) { store.upsert(list); });
}

void SyncRun::syncTimeEntriesPhase(RemoteTimeEntryStoreProtocol& store) {
    const auto rows = store.fetchAll(userId_);
    std::vector<TimeEntry> localEntries;
    {
        auto lock = lockForWrites();
        localEntries = local_.timeEntryRepository->allEntriesIncludingDeleted();
    }
    forgetWorkspaceZones();
    const auto plan = planSyncMerge(localEntries, rows);
    std::unordered_map<Uuid, const TimeEntry*> localById;
    localById.reserve(localEntries.size());
    for (const auto& entry : localEntries)
        localById.emplace(entry.id, &entry);

    // Backend copies still in the default workspace are moved into the personal one here, and
    // entries this device left running in an earlier session come back ended; both go out so.
    std::vector<TimeEntry> changedHere;
    inBatches(
        plan.rowsToSave, [&] { return lockForWrites(); },
        [&](const TimeEntryRemoteDTO& row) {
            TimeEntry incoming = row.toEntry(timeZone(row.workspaceId));
            // The move of the workspace phase, made on the backend's copy and stamped later
            // than it, so that the pushed copy wins there and the move is done for good.
            const bool moving =
                personalWorkspaceId_ && incoming.workspaceId == Workspace::systemWorkspaceId;
            if (moving) {
                incoming.workspaceId = *personalWorkspaceId_;
                incoming.day = timeZone(*personalWorkspaceId_).startOfDay(incoming.startTime);
                incoming.updatedAt = stampAfter(row.updatedAt);
            }
            bool changed = moving;
            if (local_.endLeftRunningEntry) {
                if (auto ended = local_.endLeftRunningEntry->execute(incoming)) {
                    incoming = *ended;
                    changed = true;
                }
            }
            auto known = localById.find(row.id);
            if (known == localById.end()) {
                local_.timeEntryRepository->save(incoming);
                if (changed)
                    changedHere.push_back(incoming);
                return;
            }
            const TimeEntry& planned = *known->second;
            // A row equal to the copy the plan read changes nothing, whatever happened to that
            // copy since; skipping it before reading the day record keeps a steady run (every
            // row equal) from reading thousands of records under the lock.
            if (incoming == planned)
                return;
            auto current = storedCopy(*local_.timeEntryRepository, planned.id, planned.day);
            // Changed here since the plan was made (the tick closed or kept it alive):
            // the newer local copy goes out with the next run instead.
            if (current != planned)
                return;
            replaceEntry(*local_.timeEntryRepository, current, incoming);
            if (changed)
                changedHere.push_back(incoming);
        });

    std::vector<TimeEntry> toPush = plan.recordsToPush;
    toPush.insert(toPush.end(), changedHere.begin(), changedHere.end());
    pushUnlessRefused(
        *local_.rejectedRows, RejectedRows::Table::timeEntries, userId_, local_.clock->now(),
        toPush,
        [&](const TimeEntry& entry) {
            return TimeEntryRemoteDTO::fromEntry(entry, userId_, timeZone(entry.workspaceId));
        },
        [&](const std::vector<TimeEntryRemoteDTO>& list) { store.upsert(list); });
}

void SyncRun::purgeTombstonesPhase(RemoteTimeEntryStoreProtocol& store) {
    const SyncState state = local_.syncStateRepository->load();
    const Date now = local_.clock->now();
    if (state.lastSuccessfulSyncAt &&
        secondsBetween(*state.lastSuccessfulSyncAt, now) <= kPurgeIntervalSeconds) {
        return;
    }
    const Date cutoff = addSeconds(now, -kTombstoneLifetimeSeconds);
    std::vector<Uuid> ids;
    {
        auto lock = lockForWrites();
        for (const auto& entry : local_.timeEntryRepository->allEntriesIncludingDeleted()) {
            if (entry.deletedAt && *entry.deletedAt < cutoff)
                ids.push_back(entry.id);
        }
    }
    if (ids.empty())
        return;
    store.deleteRows(ids, userId_);
    auto lock = lockForWrites();
    local_.timeEntryRepository->purgeDeleted(cutoff);
}

void SyncRun::reportRejectedRows() {
    if (const auto refusal = local_.rejectedRows->latest(userId_))
        throw RejectedWriteError(*refusal);
}

}  // namespace quorvel
