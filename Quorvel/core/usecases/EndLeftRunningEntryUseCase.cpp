#include "core/usecases/EndLeftRunningEntryUseCase.h"

#include "core/services/WorkspaceCalendar.h"

namespace quorvel {

EndLeftRunningEntryUseCase::EndLeftRunningEntryUseCase(
    std::shared_ptr<TimeEntryRepositoryProtocol> timeEntryRepository,
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
    std::shared_ptr<DeviceEntryRepositoryProtocol> deviceEntryRepository,
    std::shared_ptr<WorkspaceRepositoryProtocol> workspaceRepository,
    std::shared_ptr<ClockProviding> clock, std::shared_ptr<RecordLocking> recordLock)
    : timeEntryRepository_(std::move(timeEntryRepository)),
      stateRepository_(std::move(stateRepository)),
      deviceEntryRepository_(std::move(deviceEntryRepository)),
      workspaceRepository_(std::move(workspaceRepository)),
      clock_(std::move(clock)),
      recordLock_(std::move(recordLock)) {}

std::optional<TimeEntry> EndLeftRunningEntryUseCase::execute(const TimeEntry& incoming) {
    if (!incoming.isRunning() || incoming.deletedAt) {
        return std::nullopt;
    }
    auto lock = recordLock_->lockRecords();
    auto own = deviceEntryRepository_->load();
    if (!own) {
        // Adopted before anything of the backend's is stored here.
        own = deviceEntryRepository_->loadAdopting(timeEntryRepository_->runningEntries().entries);
    }
    const DeviceEntry* known = DeviceEntryRepositoryProtocol::find(*own, incoming.id);
    if (!known || stateRepository_->load().activeEntryId == incoming.id) {
        return std::nullopt;
    }
    const Date now = clock_->now();
    if (!(now > incoming.startTime)) {
        return std::nullopt;
    }
    TimeEntry ended = incoming;
    // An end given here before (a sign-out that could not push it) is kept when it is earlier.
    ended.endTime = DeviceEntryRepositoryProtocol::endOfLeft(
        known,
        incoming.endAtLastKeepAlive(
            workspaceCalendar(*workspaceRepository_, incoming.workspaceId, defaultTimeZone()),
            now));
    ended.updatedAt = now;
    // The record stays as it is: should storing it fail, the next run still knows it as this
    // device's.
    return ended;
}

}  // namespace quorvel
