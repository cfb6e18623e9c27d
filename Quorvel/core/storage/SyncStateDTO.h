#pragma once

#include <optional>

#include "core/model/SyncState.h"
#include "core/storage/JsonCoding.h"

namespace quorvel {

/// The stored form of SyncState; keys the record does not know are ignored.
struct SyncStateDTO {
    std::optional<Date> lastSuccessfulSyncAt;

    static SyncStateDTO from(const SyncState& state) { return {state.lastSuccessfulSyncAt}; }
    SyncState toDomain() const { return SyncState{lastSuccessfulSyncAt}; }

    friend bool operator==(const SyncStateDTO&, const SyncStateDTO&) = default;
};

json::Json encodeRecord(const SyncStateDTO& dto);
SyncStateDTO decodeRecord(const json::Json& object, std::type_identity<SyncStateDTO>);

}  // namespace quorvel
