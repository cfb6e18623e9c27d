#include "TrackingStateRepository.h"

#include "TrackingStateDTO.h"

namespace quorvel {

TrackingState TrackingStateRepository::load() {
    auto dto = storage_->load<TrackingStateDTO>(kTrackingStateKey);
    return dto ? dto->toDomain() : TrackingState::initial();
}

void TrackingStateRepository::save(const TrackingState& state) {
    storage_->save(TrackingStateDTO::from(state), kTrackingStateKey);
}

}  // namespace quorvel
