#include "cloud/SyncRun.h"

#include <algorithm>
#include <unordered_set>

#include "cloud/SyncPush.h"
#include "core/model/Project.h"
#include "core/model/Workspace.h"

namespace quorvel {

namespace {

constexpr double kPurgeIntervalSeconds = 86'400.0;
constexpr double kTombstoneLifetimeSeconds = 15'552'000.0;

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
        // The same list again, as nearly every run reads it, is not written again.
        if (local_.workspaceRepository->fetchAll() != workspaces)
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
    // Once every entry has been moved into this workspace, an entry of the default workspace
    // can only be one written here since (the backend's copies are moved as they come), so the
    // changed day records are all there is to look through.
    const bool everyDay = local_.baseline->movedInto() != personalWorkspaceId;
    std::vector<TimeEntry> toMove;
    {
        auto lock = lockForWrites();
        const auto days = everyDay ? local_.timeEntryRepository->allDays()
                                   : local_.timeEntryRepository->changedDays();
        for (const auto& day : days) {
            for (const auto& entry : day.entries) {
                if (entry.workspaceId == Workspace::systemWorkspaceId)
                    toMove.push_back(entry);
            }
        }
    }
    // The entry's calendar day follows it into the workspace's zone, so the backend gets the
    // date the user saw; its last change stays as it was.
    const Calendar zone = timeZone(personalWorkspaceId);
    for (std::size_t start = 0; start < toMove.size(); start += kWriteBatchSize) {
        const std::size_t end = std::min(toMove.size(), start + kWriteBatchSize);
        auto lock = lockForWrites();
        std::vector<EntryReplacement> moves;
        for (std::size_t i = start; i < end; ++i) {
            auto current = storedCopy(toMove[i].id, toMove[i].day);
            if (!current || current->workspaceId != Workspace::systemWorkspaceId)
                continue;
            TimeEntry moved = *current;
            moved.workspaceId = personalWorkspaceId;
            moved.day = zone.startOfDay(moved.startTime);
            moves.push_back({.expected = current, .replacement = moved, .fromBackend = false});
        }
        local_.timeEntryRepository->replaceEntries(moves);
    }

    auto lock = lockForWrites();
    for (Project project : local_.projectRepository->fetchAll()) {
        if (project.isDefault || project.workspaceId != Workspace::systemWorkspaceId)
            continue;
        project.workspaceId = personalWorkspaceId;
        local_.projectRepository->save(project);
    }
    local_.baseline->recordMove(personalWorkspaceId);
}

std::optional<TimeEntry> SyncRun::storedCopy(const Uuid& id, Date day) {
    for (auto& entry : local_.timeEntryRepository->entriesIncludingDeleted(day)) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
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
    // In step now, apart from what the backend refused: what a later change is compared with.
    auto lock = lockForWrites();
    local_.baseline->recordSettledProjects(local_.projectRepository->fetchAll());
}

void SyncRun::purgeTombstonesPhase(RemoteTimeEntryStoreProtocol& store) {
    const SyncState state = local_.syncStateRepository->load();
    const Date now = local_.clock->now();
    if (state.lastSuccessfulSyncAt &&
        secondsBetween(*state.lastSuccessfulSyncAt, now) <= kPurgeIntervalSeconds) {
        return;
    }
    const Date cutoff = addSeconds(now, -kTombstoneLifetimeSeconds);
    // Known to hold no tombstone old enough: nothing to read. (A run whose success is not
    // stamped, while a row waits refused, comes here every time.)
    if (const auto earliest = local_.baseline->earliestTombstone();
        earliest && (!*earliest || **earliest >= cutoff)) {
        return;
    }
    std::vector<Uuid> ids;
    std::optional<Date> earliestKept;
    {
        auto lock = lockForWrites();
        for (const auto& entry : local_.timeEntryRepository->allEntriesIncludingDeleted()) {
            if (!entry.deletedAt)
                continue;
            if (*entry.deletedAt < cutoff) {
                ids.push_back(entry.id);
            } else if (!earliestKept || *entry.deletedAt < *earliestKept) {
                earliestKept = entry.deletedAt;
            }
        }
        if (ids.empty()) {
            local_.baseline->recordAllTombstones(earliestKept);
            return;
        }
    }
    store.deleteRows(ids, userId_);
    auto lock = lockForWrites();
    local_.timeEntryRepository->purgeDeleted(cutoff);
    local_.baseline->recordAllTombstones(earliestKept);
}

void SyncRun::reportRejectedRows() {
    if (const auto refusal = local_.rejectedRows->latest(userId_))
        throw RejectedWriteError(*refusal);
}

}  // namespace quorvel
