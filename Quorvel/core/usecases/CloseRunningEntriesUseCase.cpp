#include "core/usecases/CloseRunningEntriesUseCase.h"

#include "core/messages/UserMessage.h"
#include "core/services/WorkspaceCalendar.h"

namespace quorvel {

namespace {

constexpr double kRecentTickSeconds = 60.0;
constexpr double kMinimumEntrySeconds = 1.0;
constexpr const char* kFailurePrefix = "Laufende Einträge konnten nicht geschlossen werden: ";

}  // namespace

CloseRunningEntriesUseCase::CloseRunningEntriesUseCase(
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
    std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository,
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository,
    std::shared_ptr<ClockProviding> clock, std::shared_ptr<AppLogging> logger,
    std::shared_ptr<RecordLocking> recordLock)
    : timeEntryRepository_(std::move(timeEntryRepository)),
      stateRepository_(std::move(stateRepository)),
      deviceEntryRepository_(std::move(deviceEntryRepository)),
      workspaceRepository_(std::move(workspaceRepository)),
      clock_(std::move(clock)),
      logger_(std::move(logger)),
      recordLock_(std::move(recordLock)) {}

std::exception_ptr CloseRunningEntriesUseCase::execute(bool clearActiveEntry) {
    auto lock = recordLock_->lockRecords();
    const Date now = clock_->now();
    std::optional<Date> lastTick;
    std::optional<Uuid> openEntryId;
    try {
        const TrackingState state = stateRepository_->load();
        lastTick = state.lastTickDate;
        openEntryId = state.activeEntryId;
    } catch (const std::exception&) {
        // An unreadable state counts as having no last tick and no open entry.
    }
    // A last tick later than now means the clock was set back since: the entry ran until then.
    const bool recent =
        lastTick && !(now < *lastTick) && secondsBetween(*lastTick, now) <= kRecentTickSeconds;
    try {
        const auto entries = timeEntryRepository_->allEntries();
        auto own = deviceEntryRepository_->loadAdopting(entries);
        bool ended = false;
        for (TimeEntry entry : entries) {
            if (!entry.isRunning() || !DeviceEntryRepositoryProtocol::contains(own, entry.id)) {
                continue;
            }
            Date end;
            if (openEntryId && entry.id != *openEntryId && now > entry.startTime) {
                end = DeviceEntryRepositoryProtocol::endOfLeft(
                    DeviceEntryRepositoryProtocol::find(own, entry.id),
                    entry.endAtLastKeepAlive(
                        workspaceCalendar(*workspaceRepository_, entry.workspaceId,
                                          defaultTimeZone()),
                        now));
            } else {
                end = recent ? now : lastTick.value_or(entry.updatedAt);
                const Date shortest = addSeconds(entry.startTime, kMinimumEntrySeconds);
                if (end <= shortest) {
                    end = shortest;
                }
            }
            entry.endTime = end;
            entry.updatedAt = now;
            timeEntryRepository_->save(entry);
            // Still known as this device's, with its end: should the end not reach the backend
            // before a wipe takes this copy, the row comes back running with a sign-in.
            for (auto& known : own) {
                if (known.id == entry.id) {
                    known.end = end;
                }
            }
            ended = true;
        }
        if (ended) {
            deviceEntryRepository_->save(own);
        }
    } catch (const std::exception&) {
        const std::exception_ptr failure = std::current_exception();
        logger_->error(kFailurePrefix + errorDescription(failure));
        return failure;
    }
    if (clearActiveEntry) {
        try {
            TrackingState state = stateRepository_->load();
            state.activeEntryId.reset();
            state.activeEntryDay.reset();
            stateRepository_->save(state);
        } catch (const std::exception&) {
            // The entries are closed; a state that still names one is ended by the next tick.
            logger_->error(kFailurePrefix + errorDescription(std::current_exception()));
        }
    }
    return nullptr;
}

}  // namespace quorvel
