#include "SyncRun.h"

#include <algorithm>
#include <unordered_set>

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
    if (personalWorkspaceId)
        moveDefaultWorkspaceRecords(*personalWorkspaceId);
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
    std::vector<ProjectRemoteDTO> pushList;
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
            const Project project = row.toProject();
            // Saving a copy identical to the stored one would change nothing but cost a write.
            auto known = localById.find(project.id);
            if (known != localById.end() && *known->second == project)
                continue;
            local_.projectRepository->save(project);
        }
        for (const auto& project : plan.recordsToPush) {
            pushList.push_back(ProjectRemoteDTO::fromProject(project, userId_));
        }
    }
    pushWithRowRetry(pushList,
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

    // Entries this device left running in an earlier session come back ended, and go out so.
    std::vector<TimeEntry> endedHere;
    inBatches(
        plan.rowsToSave, [&] { return lockForWrites(); },
        [&](const TimeEntryRemoteDTO& row) {
            const TimeEntry arrived = row.toEntry(timeZone(row.workspaceId));
            const std::optional<TimeEntry> ended =
                local_.endLeftRunningEntry ? local_.endLeftRunningEntry->execute(arrived)
                                           : std::nullopt;
            const TimeEntry incoming = ended.value_or(arrived);
            auto known = localById.find(row.id);
            if (known == localById.end()) {
                local_.timeEntryRepository->save(incoming);
                if (ended)
                    endedHere.push_back(incoming);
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
            if (ended)
                endedHere.push_back(incoming);
        });

    std::vector<TimeEntryRemoteDTO> pushList;
    pushList.reserve(plan.recordsToPush.size());
    for (const auto& entry : plan.recordsToPush) {
        pushList.push_back(
            TimeEntryRemoteDTO::fromEntry(entry, userId_, timeZone(entry.workspaceId)));
    }
    for (const auto& entry : endedHere) {
        pushList.push_back(
            TimeEntryRemoteDTO::fromEntry(entry, userId_, timeZone(entry.workspaceId)));
    }
    pushWithRowRetry(pushList,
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

}  // namespace quorvel
