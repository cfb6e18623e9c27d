#include "core/storage/TrackingStateRepository.h"

#include <optional>
#include <string_view>

#include "core/storage/TrackingStateDTO.h"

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

constexpr std::string_view kTickDateField = "\"lastTickDate\":";

/// `bytes`, the compact encoding of a state, with its tick time's number replaced by that of
/// `tickDate`; none when the field is not where a compact encoding puts it.
std::optional<std::string> withTickDate(const std::string& bytes, Date tickDate) {
    const std::size_t field = bytes.find(kTickDateField);
    if (field == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = field + kTickDateField.size();
    const std::size_t end = bytes.find_first_of(",}", start);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string spliced = bytes.substr(0, start);
    spliced += json::encodeDate(tickDate).dump();
    spliced.append(bytes, end);
    return spliced;
}

}  // namespace

void TrackingStateRepository::remember(std::string bytes, const TrackingState& state,
                                       bool encodedHere) {
    std::lock_guard lock(decodedMutex_);
    decoded_ = Decoded{std::move(bytes), state, encodedHere};
}

std::string TrackingStateRepository::encode(const TrackingState& state,
                                            const TrackingState& stored) {
    // From one tick to the next the state usually changes in its tick time alone: the bytes
    // this repository wrote last get that one number anew, as the full encoding would write it.
    {
        std::lock_guard lock(decodedMutex_);
        if (decoded_ && decoded_->encodedHere && stored.lastTickDate &&
            decoded_->state.lastTickDate) {
            TrackingState candidate = stored;
            candidate.lastTickDate = decoded_->state.lastTickDate;
            if (candidate == decoded_->state) {
                if (auto bytes = withTickDate(decoded_->bytes, *state.lastTickDate)) {
                    return std::move(*bytes);
                }
            }
        }
    }
    try {
        return encodeRecord(TrackingStateDTO::from(state)).dump();
    } catch (const std::exception&) {
        throw StorageError::encodingFailed();
    }
}

TrackingState TrackingStateRepository::load() {
    auto value = storage_->loadValue(kTrackingStateKey);
    if (!value || value->kind != StoredValue::Kind::data) {
        return TrackingState::initial();
    }
    {
        std::lock_guard lock(decodedMutex_);
        if (decoded_ && decoded_->bytes == value->bytes) {
            return decoded_->state;
        }
    }
    auto state = KeyValueStorageProtocol::decode<TrackingStateDTO>(value->bytes).toDomain();
    remember(std::move(value->bytes), state, /*encodedHere=*/false);
    return state;
}

void TrackingStateRepository::save(const TrackingState& state) {
    const TrackingState stored = asStored(state);
    std::string bytes = encode(state, stored);
    storage_->saveValue(kTrackingStateKey, StoredValue{StoredValue::Kind::data, bytes});
    remember(std::move(bytes), stored, /*encodedHere=*/true);
}

}  // namespace quorvel
