/*
 * Loads and saves the sync state through its DTO; with nothing stored, loading yields the empty
 * state.
 */
#include "SyncStateRepository.h"

#include "SyncStateDTO.h"

namespace quorvel {

SyncState SyncStateRepository::load() {
    auto dto = storage_->load<SyncStateDTO>(kSyncStateKey);
    return dto ? dto->toDomain() : SyncState::empty();
}

void SyncStateRepository::save(const SyncState& state) {
    storage_->save(SyncStateDTO::from(state), kSyncStateKey);
}

}  // namespace quorvel
