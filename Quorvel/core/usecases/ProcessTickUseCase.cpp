#include "core/usecases/ProcessTickUseCase.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/model/Workspace.h"
#include "core/services/WorkspaceCalendar.h"
#include "core/storage/StorageError.h"

namespace quorvel {

namespace {

constexpr double kMaxContinuousGapSeconds = 60.0;
constexpr double kKeepAliveIntervalSeconds = 60.0;

}  // namespace

ProcessTickUseCase::ProcessTickUseCase(Dependencies dependencies)
    : timeEntryRepository_(std::move(dependencies.timeEntryRepository)),
      stateRepository_(std::move(dependencies.stateRepository)),
      clock_(std::move(dependencies.clock)),
      screenLockStatusProvider_(std::move(dependencies.screenLockStatusProvider)),
      workspaceRepository_(std::move(dependencies.workspaceRepository)),
      deviceEntryRepository_(std::move(dependencies.deviceEntryRepository)),
      recordLock_(std::move(dependencies.recordLock)),
      logger_(std::move(dependencies.logger)),
      calendar_(defaultTimeZone()) {}

Calendar ProcessTickUseCase::calendar(const std::optional<Uuid>& workspaceId) {
    if (!workspaceId) {
        return calendar_;
    }
    return workspaceCalendar(*workspaceRepository_, *workspaceId, calendar_);
}

void ProcessTickUseCase::reportUndecodable(const std::vector<std::string>& keys) {
    std::set<std::string> current(keys.begin(), keys.end());
    std::lock_guard lock(reportedMutex_);
    for (const auto& key : current) {
        if (reportedKeys_.count(key) == 0) {
            // The key alone: the record's content is the user's and stays out of the journal.
            logger_->error("Zeiteinträge nicht lesbar, beim Reparieren übersprungen: " + key);
        }
    }
    // Forgetting the ones that read again lets a record that breaks anew be reported anew.
    reportedKeys_ = std::move(current);
}

std::vector<DeviceEntry> ProcessTickUseCase::repairRunningEntries(Date now) {
    // End this device's entries left open without being the active one (after a crash, a reset
    // state or an ended session) at their last keep-alive, never past their own day or now.
    // Another device's running entry is left to that device, which keeps it alive and ends it.
    // A day record that does not decode is skipped: it holds nothing this step could end, and
    // failing here would keep every entry from opening again.
    auto running = timeEntryRepository_->runningEntries();
    reportUndecodable(running.undecodableKeys);
    const auto own = deviceEntryRepository_->loadAdopting(running.entries);
    std::unordered_set<Uuid> runningIds;
    std::unordered_map<Uuid, Date> endedNow;
    for (auto& entry : running.entries) {
        runningIds.insert(entry.id);
        const DeviceEntry* known = DeviceEntryRepositoryProtocol::find(own, entry.id);
        if (!known || !(now > entry.startTime)) {
            continue;
        }
        entry.endTime = DeviceEntryRepositoryProtocol::endOfLeft(
            known, entry.endAtLastKeepAlive(calendar(entry.workspaceId), now));
        entry.updatedAt = now;
        timeEntryRepository_->save(entry);
        endedNow.emplace(entry.id, *entry.endTime);
    }

    // What stays in the record: entries still running, entries not stored here at all (a wipe
    // took them; a sign-in may bring them back, running), which are looked for once, and
    // entries that ended, with their end: until the record's cap lets go of them, one that
    // comes back running from the backend is still ended as this device's.
    std::vector<DeviceEntry> kept;
    for (auto known : own) {
        if (runningIds.contains(known.id)) {
            known.away = false;
            if (const auto ended = endedNow.find(known.id); ended != endedNow.end()) {
                known.end = ended->second;
            }
            kept.push_back(known);
            continue;
        }
        if (known.away || known.end) {
            kept.push_back(known);
            continue;
        }
        try {
            const auto day = timeEntryRepository_->entriesIncludingDeleted(known.day);
            const auto stored = std::find_if(day.begin(), day.end(),
                                             [&](const TimeEntry& e) { return e.id == known.id; });
            if (stored == day.end()) {
                known.away = true;
                kept.push_back(known);
            } else if (stored->endTime) {
                known.end = stored->endTime;
                kept.push_back(known);
            }
        } catch (const StorageError&) {
            kept.push_back(known);  // an unreadable day may still hold it
        }
    }
    return kept;
}

TrackingSnapshot ProcessTickUseCase::execute() {
    const Date now = clock_->now();
    // Asked before the record lock: the probe may wait on the session bus, and a sync run
    // waiting for the lock must not wait for that too.
    const bool locked = screenLockStatusProvider_->isScreenLocked();

    // A sync run writes the same records from its own thread; the rest of the tick is one step.
    auto lock = recordLock_->lockRecords();
    TrackingState state = stateRepository_->load();
    const Calendar cal = calendar(state.activeWorkspaceId);

    // Today's record as this tick read it, until the tick writes an entry: the open entry
    // usually lives in it, so its lookup and the snapshot share one read. Nothing else writes
    // while the tick holds the record lock.
    std::optional<std::vector<TimeEntry>> today;
    auto findEntry = [&](const Uuid& id, Date day) -> std::optional<TimeEntry> {
        if (!defaultTimeZone().isDateInSameDay(day, now)) {
            return timeEntryRepository_->entry(id, day);
        }
        today = timeEntryRepository_->entriesIncludingDeleted(day);
        for (const auto& entry : *today) {
            if (entry.id == id && !entry.deletedAt) {
                return entry;
            }
        }
        return std::nullopt;
    };
    auto saveEntry = [&](const TimeEntry& entry) {
        today.reset();
        timeEntryRepository_->save(entry);
    };

    if (state.isEnabled) {
        // Close on a break: a gap over a minute, a new day, or a lock that just happened.
        if (state.lastTickDate) {
            const Date last = *state.lastTickDate;
            // A time before the last tick's means the clock was set back: a break too, so that
            // the entry ends at the last tick instead of running on from an earlier time.
            const bool continuous = cal.isDateInSameDay(last, now) && !(now < last) &&
                                    secondsBetween(last, now) <= kMaxContinuousGapSeconds;
            const bool isBreak = !continuous || (locked && !state.wasScreenLockedAtLastTick);
            if (isBreak && state.activeEntryId && state.activeEntryDay) {
                if (auto entry = findEntry(*state.activeEntryId, *state.activeEntryDay)) {
                    // Never before its start, whatever the clock did before the last tick.
                    entry->endTime = std::max(last, entry->startTime);
                    entry->updatedAt = now;
                    saveEntry(*entry);
                }
                state.activeEntryId.reset();
                state.activeEntryDay.reset();
            }
        }

        // An open-entry id without its day names no findable entry; left in place it would
        // keep any new entry from opening, so tracking would stop for good.
        if (state.activeEntryId && !state.activeEntryDay) {
            state.activeEntryId.reset();
        }

        // Keep the open entry alive, refreshing its last change at most once a minute.
        if (state.activeEntryId && state.activeEntryDay) {
            auto entry = findEntry(*state.activeEntryId, *state.activeEntryDay);
            if (!entry || !entry->isRunning()) {
                state.activeEntryId.reset();
                state.activeEntryDay.reset();
            } else if (!locked &&
                       secondsBetween(entry->updatedAt, now) >= kKeepAliveIntervalSeconds) {
                entry->updatedAt = now;
                saveEntry(*entry);
            }
        }

        if (!state.activeEntryId && !locked) {
            today.reset();
            auto own = repairRunningEntries(now);

            const TimeEntry entry{
                .id = Uuid::random(),
                .projectId = state.activeProjectId,
                .day = cal.startOfDay(now),
                .startTime = now,
                .endTime = std::nullopt,
                .source = TimeEntrySource::automatic,
                .note = std::nullopt,
                .updatedAt = now,
                .deletedAt = std::nullopt,
                .workspaceId = state.activeWorkspaceId.value_or(Workspace::systemWorkspaceId),
            };
            // Recorded before it is stored: an entry this device runs is always known as its own.
            const auto withoutNew = own;
            own.push_back(DeviceEntry{entry.id, entry.day});
            deviceEntryRepository_->save(own);
            try {
                saveEntry(entry);
            } catch (const StorageError&) {
                try {
                    deviceEntryRepository_->save(withoutNew);
                } catch (const StorageError&) {
                    // It stays recorded: an entry that never comes is harmless there.
                }
                throw;
            }
            state.activeEntryId = entry.id;
            state.activeEntryDay = entry.day;
        }
    }

    state.wasScreenLockedAtLastTick = locked;
    state.lastTickDate = now;
    stateRepository_->save(state);

    std::vector<TimeEntry> entries;
    if (today) {
        entries = std::move(*today);
        std::erase_if(entries, [](const TimeEntry& e) { return e.deletedAt.has_value(); });
    } else {
        entries = timeEntryRepository_->entries(now);
    }
    return TrackingSnapshot{WorkDay{cal.startOfDay(now), std::move(entries)}, state};
}

}  // namespace quorvel
