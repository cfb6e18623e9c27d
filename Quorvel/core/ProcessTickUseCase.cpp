#include "ProcessTickUseCase.h"

#include <algorithm>

#include "Workspace.h"

namespace quorvel {

namespace {

constexpr double kMaxContinuousGapSeconds = 60.0;
constexpr double kKeepAliveIntervalSeconds = 60.0;
constexpr double kMinimumRepairedLengthSeconds = 1.0;

}  // namespace

ProcessTickUseCase::ProcessTickUseCase(
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
    std::shared_ptr<ClockProviding> clock,
    std::shared_ptr<ScreenLockStatusProviding> screenLockStatusProvider,
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository,
    std::shared_ptr<RecordLocking> recordLock, std::shared_ptr<AppLogging> logger)
    : timeEntryRepository_(std::move(timeEntryRepository)),
      stateRepository_(std::move(stateRepository)),
      clock_(std::move(clock)),
      screenLockStatusProvider_(std::move(screenLockStatusProvider)),
      workspaceRepository_(std::move(workspaceRepository)),
      recordLock_(std::move(recordLock)),
      logger_(std::move(logger)),
      calendar_(defaultTimeZone()) {}

Calendar ProcessTickUseCase::calendar(const std::optional<Uuid>& workspaceId) {
    if (!workspaceId) {
        return calendar_;
    }
    std::vector<Workspace> workspaces;
    try {
        workspaces = workspaceRepository_->fetchAll();
    } catch (const std::exception&) {
        // An unreadable workspace list only costs the workspace's own zone.
        return calendar_;
    }
    auto it = std::find_if(workspaces.begin(), workspaces.end(),
                           [&](const Workspace& w) { return w.id == *workspaceId; });
    if (it == workspaces.end()) {
        return calendar_;
    }
    return Calendar::withTimeZone(it->timezone).value_or(calendar_);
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

void ProcessTickUseCase::repairRunningEntries(Date now) {
    // End entries left open without being the active one (after a crash, or a reset state) at
    // their last keep-alive, never past their own day or now. A day record that does not
    // decode is skipped: it holds nothing this step could end, and failing here would keep
    // every entry from opening again.
    auto running = timeEntryRepository_->runningEntries();
    reportUndecodable(running.undecodableKeys);
    for (auto& entry : running.entries) {
        if (!(now > entry.startTime)) {
            continue;
        }
        const Calendar wcal = calendar(entry.workspaceId);
        Date limit = now;
        if (auto next = wcal.nextDayStart(wcal.startOfDay(entry.startTime))) {
            limit = std::min(*next, now);
        }
        const Date lastAlive =
            std::max(entry.updatedAt, addSeconds(entry.startTime, kMinimumRepairedLengthSeconds));
        entry.endTime = std::min(limit, lastAlive);
        entry.updatedAt = now;
        timeEntryRepository_->save(entry);
    }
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
            repairRunningEntries(now);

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
            saveEntry(entry);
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
