/*
 * Loads and saves the tracking state as one record, keeping the last state next to its bytes. A
 * load that finds the same bytes returns that state without decoding; save refreshes the pair
 * after writing.
 */
#include "TrackingStateRepository.h"

#include "TrackingStateDTO.h"

namespace quorvel {

namespace {

/// The state as a read of its stored form gives it back.
TrackingState asStored(TrackingState state) {
    auto settle = [](std::optional<Date>& date) {
        if (date) {
            date = json::storedDate(*date);
        }
    };
    settle(state.lastTickDate);
    settle(state.activeEntryDay);
    return state;
}

}  // namespace

void TrackingStateRepository::remember(std::string bytes, const TrackingState& state) {
    std::lock_guard lock(decodedMutex_);
    decoded_ = Decoded{std::move(bytes), state};
}

TrackingState TrackingStateRepository::load() {
    auto value = storage_->loadValue(kTrackingStateKey);
    // A missing record, or one of another kind, counts as a fresh start and not as an error.
    if (!value || value->kind != StoredValue::Kind::data) {
        return TrackingState::initial();
    }
    {
        std::lock_guard lock(decodedMutex_);
        // Comparing the bytes keeps a record that was changed by another route from being answered
        // with an outdated state.
        if (decoded_ && decoded_->bytes == value->bytes) {
            return decoded_->state;
        }
    }
    auto state = KeyValueStorageProtocol::decode<TrackingStateDTO>(value->bytes).toDomain();
    remember(std::move(value->bytes), state);
    return state;
}

void TrackingStateRepository::save(const TrackingState& state) {
    std::string bytes;
    try {
        bytes = encodeRecord(TrackingStateDTO::from(state)).dump();
    } catch (const std::exception&) {
        throw StorageError::encodingFailed();
    }
    storage_->saveValue(kTrackingStateKey, StoredValue{StoredValue::Kind::data, bytes});
    // Comes after the write, so a saveValue that throws leaves the remembered pair unchanged.
    remember(std::move(bytes), asStored(state));
}

}  // namespace quorvel
