// The time-entry phase of a sync run: what it reads on each side, the merge, the batched
// writes of the backend's copies, the push, and what the next run takes from it.

#include <algorithm>
#include <cmath>
#include <map>

#include "cloud/SyncPush.h"
#include "cloud/SyncRun.h"
#include "core/model/Workspace.h"

namespace quorvel {

namespace {

/// `date` cut to its whole millisecond, so that the backend compares it as it is.
Date wholeMillisecondFloor(Date date) {
    return dateFromUnixMilliseconds(
        static_cast<std::int64_t>(std::floor(date.time_since_epoch().count() * 1000.0)));
}

bool holdsRunningEntry(const std::vector<TimeEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const TimeEntry& e) { return e.isRunning() && !e.deletedAt; });
}

}  // namespace

void SyncRun::syncTimeEntriesPhase(RemoteTimeEntryStoreProtocol& store) {
    const Date readStart = wholeMillisecondFloor(local_.clock->now());
    const std::optional<Date> since = local_.baseline->deltaSince(readStart);
    EntriesRead read = since ? readChangedEntries(store, *since) : readAllEntries(store);
    read.readStart = readStart;
    forgetWorkspaceZones();
    const auto plan = planSyncMerge(read.local, read.rows);
    std::unordered_map<Uuid, const TimeEntry*> localById;
    localById.reserve(read.local.size());
    for (const auto& entry : read.local)
        localById.emplace(entry.id, &entry);

    std::vector<TimeEntry> saved;
    const std::vector<TimeEntry> changedHere = saveRows(plan.rowsToSave, localById, saved);

    std::vector<TimeEntry> toPush = plan.recordsToPush;
    toPush.insert(toPush.end(), changedHere.begin(), changedHere.end());
    const std::unordered_set<Uuid> waiting = pushUnlessRefused(
        *local_.rejectedRows, RejectedRows::Table::timeEntries, userId_, local_.clock->now(),
        toPush,
        [&](const TimeEntry& entry) {
            return TimeEntryRemoteDTO::fromEntry(entry, userId_, timeZone(entry.workspaceId));
        },
        [&](const std::vector<TimeEntryRemoteDTO>& list) { store.upsert(list); });
    settleEntries(read, saved, waiting);
}

SyncRun::EntriesRead SyncRun::readAllEntries(RemoteTimeEntryStoreProtocol& store) {
    EntriesRead read;
    read.full = true;
    read.rows = store.fetchAll(userId_);
    auto lock = lockForWrites();
    read.days = local_.timeEntryRepository->allDays();
    for (const auto& day : read.days)
        read.local.insert(read.local.end(), day.entries.begin(), day.entries.end());
    return read;
}

SyncRun::EntriesRead SyncRun::readChangedEntries(RemoteTimeEntryStoreProtocol& store, Date since) {
    EntriesRead read;
    read.rows = store.fetchChangedSince(userId_, since);
    std::unordered_set<Uuid> rowIds;
    for (const auto& row : read.rows)
        rowIds.insert(row.id);
    std::vector<Uuid> unread;
    {
        auto lock = lockForWrites();
        read.days = local_.timeEntryRepository->changedDays();
        std::unordered_set<Uuid> changedIds;
        for (const auto& day : read.days) {
            for (const auto& entry : day.entries) {
                read.local.push_back(entry);
                changedIds.insert(entry.id);
                // A row left unread was stamped before `since`: older than this copy, or, when
                // this copy is not newer than that, it must be read to know.
                if (!rowIds.contains(entry.id) &&
                    nearestUnixMilliseconds(entry.updatedAt) <= nearestUnixMilliseconds(since)) {
                    unread.push_back(entry.id);
                }
            }
        }
        std::vector<const TimeEntryRemoteDTO*> elsewhere;
        for (const auto& row : read.rows) {
            if (!changedIds.contains(row.id))
                elsewhere.push_back(&row);
        }
        const auto copies = storedCopiesOf(elsewhere);
        read.local.insert(read.local.end(), copies.begin(), copies.end());
    }
    if (!unread.empty()) {
        auto rows = store.fetchByIds(userId_, unread);
        read.rows.insert(read.rows.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
    }
    return read;
}

std::vector<TimeEntry> SyncRun::storedCopiesOf(const std::vector<const TimeEntryRemoteDTO*>& rows) {
    std::vector<TimeEntry> copies;
    std::map<std::string, std::vector<TimeEntry>> daysRead;
    std::vector<Uuid> notOnTheirDay;
    for (const TimeEntryRemoteDTO* row : rows) {
        // Where the row's day puts it; the copy here is nearly always there. A day text that
        // names no day fails the run where the row is saved, after the rows before it.
        const auto day = TimeEntryRemoteDTO::parseDay(row->day, timeZone(row->workspaceId));
        if (!day)
            continue;
        auto [found, added] = daysRead.try_emplace(defaultTimeZone().dayText(*day));
        if (added)
            found->second = local_.timeEntryRepository->entriesIncludingDeleted(*day);
        auto copy = std::find_if(found->second.begin(), found->second.end(),
                                 [&](const TimeEntry& e) { return e.id == row->id; });
        if (copy != found->second.end()) {
            copies.push_back(*copy);
        } else {
            notOnTheirDay.push_back(row->id);
        }
    }
    // New here, or stored on another day (the day moved elsewhere): looked for everywhere, so
    // that the row replaces that copy instead of doubling it.
    if (!notOnTheirDay.empty()) {
        const std::unordered_set<Uuid> wanted(notOnTheirDay.begin(), notOnTheirDay.end());
        for (const auto& day : local_.timeEntryRepository->daysHolding(notOnTheirDay)) {
            for (const auto& entry : day.entries) {
                if (wanted.contains(entry.id))
                    copies.push_back(entry);
            }
        }
    }
    return copies;
}

std::vector<TimeEntry> SyncRun::saveRows(
    const std::vector<TimeEntryRemoteDTO>& rows,
    const std::unordered_map<Uuid, const TimeEntry*>& localById, std::vector<TimeEntry>& saved) {
    struct Save {
        EntryReplacement write;
        /// Stored here as the backend does not have it yet: it goes out too.
        bool changed = false;
    };
    std::vector<Save> saves;
    saves.reserve(rows.size());
    std::exception_ptr failure;
    for (const auto& row : rows) {
        TimeEntry incoming;
        try {
            incoming = row.toEntry(timeZone(row.workspaceId));
        } catch (...) {
            // The rows before it are saved all the same; the run fails with it.
            failure = std::current_exception();
            break;
        }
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
        std::optional<TimeEntry> expected;
        if (known != localById.end()) {
            // A row equal to the copy the plan read changes nothing, whatever happened to
            // that copy since; skipping it before reading the day record keeps a steady run
            // (every row equal) from reading thousands of records under the lock.
            if (incoming == *known->second)
                continue;
            // Stored only while the copy is as the plan read it: one the tick closed or kept
            // alive since goes out, newer, with the next run instead.
            expected = *known->second;
        }
        saves.push_back(
            {.write = {.expected = expected, .replacement = incoming, .fromBackend = !changed},
             .changed = changed});
    }

    // Day by day, so that each day record is read and written once, a batch of days under one
    // hold of the lock.
    const Calendar& berlin = defaultTimeZone();
    std::stable_sort(saves.begin(), saves.end(), [&](const Save& a, const Save& b) {
        return berlin.dayText(a.write.replacement.day) < berlin.dayText(b.write.replacement.day);
    });
    std::vector<TimeEntry> changedHere;
    std::size_t start = 0;
    while (start < saves.size()) {
        std::size_t end = std::min(saves.size(), start + kWriteBatchSize);
        while (end < saves.size() && berlin.dayText(saves[end].write.replacement.day) ==
                                         berlin.dayText(saves[end - 1].write.replacement.day)) {
            ++end;
        }
        std::vector<EntryReplacement> batch;
        for (std::size_t i = start; i < end; ++i)
            batch.push_back(saves[i].write);
        auto lock = lockForWrites();
        const std::vector<bool> stored = local_.timeEntryRepository->replaceEntries(batch);
        for (std::size_t i = start; i < end; ++i) {
            if (!stored[i - start])
                continue;
            saved.push_back(saves[i].write.replacement);
            if (saves[i].changed)
                changedHere.push_back(saves[i].write.replacement);
        }
        start = end;
    }
    if (failure)
        std::rethrow_exception(failure);
    return changedHere;
}

void SyncRun::settleEntries(const EntriesRead& read, const std::vector<TimeEntry>& saved,
                            const std::unordered_set<Uuid>& waiting) {
    auto lock = lockForWrites();
    SyncBaseline& baseline = *local_.baseline;
    for (const auto& day : read.days) {
        const bool holdsWaiting =
            std::any_of(day.entries.begin(), day.entries.end(),
                        [&](const TimeEntry& e) { return waiting.contains(e.id); });
        // A day with an entry still to push stays changed, so that the next runs meet it.
        const bool settled = !holdsWaiting && local_.timeEntryRepository->settle(day);
        // What a later write of the day is told apart by: the keep-alive of a running entry,
        // or a change that must go out.
        if ((settled && holdsRunningEntry(day.entries)) || holdsWaiting) {
            baseline.recordSettledDay(day.key, day.entries);
        } else {
            baseline.forgetSettledDay(day.key);
        }
    }
    baseline.recordRead(read.readStart, read.full);
    std::optional<Date> earliest;
    auto lower = [&](const TimeEntry& entry) {
        if (entry.deletedAt && (!earliest || *entry.deletedAt < *earliest))
            earliest = entry.deletedAt;
    };
    std::for_each(read.local.begin(), read.local.end(), lower);
    std::for_each(saved.begin(), saved.end(), lower);
    if (read.full) {
        baseline.recordAllTombstones(earliest);
    } else if (earliest) {
        baseline.recordTombstone(*earliest);
    }
}

}  // namespace quorvel
