#include "core/usecases/EnableTrackingUseCase.h"

namespace quorvel {

EnableTrackingUseCase::EnableTrackingUseCase(
    std::shared_ptr<TrackingStateRepositoryProtocol> stateRepository,
    std::shared_ptr<ClockProviding> clock, std::shared_ptr<RecordLocking> recordLock)
    : stateRepository_(std::move(stateRepository)),
      clock_(std::move(clock)),
      recordLock_(std::move(recordLock)) {}

void EnableTrackingUseCase::execute() {
    // A sync run may rewrite the state from its own thread; keep load and save together.
    auto lock = recordLock_->lockRecords();
    const Date now = clock_->now();
    TrackingState state = stateRepository_->load();
    state.isEnabled = true;
    state.lastTickDate = now;
    stateRepository_->save(state);
}

}  // namespace quorvel
