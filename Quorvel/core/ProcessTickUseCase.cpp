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
    std::shared_ptr<RecordLocking> recordLock)
    : timeEntryRepository_(std::move(timeEntryRepository)),
      stateRepository_(std::move(stateRepository)),
      clock_(std::move(clock)),
      screenLockStatusProvider_(std::move(screenLockStatusProvider)),
      workspaceRepository_(std::move(workspaceRepository)),
      recordLock_(std::move(recordLock)),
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

TrackingSnapshot ProcessTickUseCase::execute() {
    // A sync run writes the same records from its own thread; the whole tick is one step.
    auto lock = recordLock_->lockRecords();

    const Date now = clock_->now();
    TrackingState state = stateRepository_->load();
    const bool locked = screenLockStatusProvider_->isScreenLocked();
    const Calendar cal = calendar(state.activeWorkspaceId);

    if (state.isEnabled) {
        // Close on a break: a gap over a minute, a new day, or a lock that just happened.
        if (state.lastTickDate) {
            const Date last = *state.lastTickDate;
            const bool continuous = cal.isDateInSameDay(last, now) &&
                                    secondsBetween(last, now) <= kMaxContinuousGapSeconds;
            const bool isBreak = !continuous || (locked && !state.wasScreenLockedAtLastTick);
            if (isBreak && state.activeEntryId && state.activeEntryDay) {
                if (auto entry =
                        timeEntryRepository_->entry(*state.activeEntryId, *state.activeEntryDay)) {
                    entry->endTime = last;
                    entry->updatedAt = now;
                    timeEntryRepository_->save(*entry);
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
            auto entry = timeEntryRepository_->entry(*state.activeEntryId, *state.activeEntryDay);
            if (!entry || !entry->isRunning()) {
                state.activeEntryId.reset();
                state.activeEntryDay.reset();
            } else if (!locked &&
                       secondsBetween(entry->updatedAt, now) >= kKeepAliveIntervalSeconds) {
                entry->updatedAt = now;
                timeEntryRepository_->save(*entry);
            }
        }

        if (!state.activeEntryId && !locked) {
            // Repair: end entries left open without being the active one (after a crash, or a
            // reset state) at their last keep-alive, never past their own day or now.
            for (auto entry : timeEntryRepository_->allEntries()) {
                if (!entry.isRunning() || !(now > entry.startTime)) {
                    continue;
                }
                const Calendar wcal = calendar(entry.workspaceId);
                Date limit = now;
                if (auto next = wcal.nextDayStart(wcal.startOfDay(entry.startTime))) {
                    limit = std::min(*next, now);
                }
                const Date lastAlive = std::max(
                    entry.updatedAt, addSeconds(entry.startTime, kMinimumRepairedLengthSeconds));
                entry.endTime = std::min(limit, lastAlive);
                entry.updatedAt = now;
                timeEntryRepository_->save(entry);
            }

            TimeEntry entry{
                Uuid::random(),      state.activeProjectId,
                cal.startOfDay(now), now,
                std::nullopt,        TimeEntrySource::automatic,
                std::nullopt,        now,
                std::nullopt,        state.activeWorkspaceId.value_or(Workspace::systemWorkspaceId),
            };
            timeEntryRepository_->save(entry);
            state.activeEntryId = entry.id;
            state.activeEntryDay = entry.day;
        }
    }

    state.wasScreenLockedAtLastTick = locked;
    state.lastTickDate = now;
    stateRepository_->save(state);

    return TrackingSnapshot{WorkDay{cal.startOfDay(now), timeEntryRepository_->entries(now)},
                            state};
}

}  // namespace quorvel
