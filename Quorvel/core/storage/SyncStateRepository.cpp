/*
 * Loads and saves the sync state by way of its DTO, so callers get an empty state instead of
 * nullopt.
 */
#include "core/storage/SyncStateRepository.h"

#include "core/storage/SyncStateDTO.h"

namespace quorvel {

SyncState SyncStateRepository::load() {
    auto dto = storage_->load<SyncStateDTO>(kSyncStateKey);
    return dto ? dto->toDomain() : SyncState::empty();
}

void SyncStateRepository::save(const SyncState& state) {
    storage_->save(SyncStateDTO::from(state), kSyncStateKey);
}

}  // namespace quorvel
