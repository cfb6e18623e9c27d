/*
 * Declares the stored shape of the tracking state, with optionals for what a record may lack, and
 * its conversions to and from the domain type and JSON.
 */
#pragma once

#include <optional>

#include "core/model/TrackingState.h"
#include "core/storage/JsonCoding.h"

namespace quorvel {

struct TrackingStateDTO {
    bool isEnabled = false;
    std::optional<Date> lastTickDate;
    std::optional<bool> wasScreenLockedAtLastTick;
    std::optional<Uuid> activeProjectId;
    std::optional<Uuid> activeEntryId;
    std::optional<Date> activeEntryDay;
    std::optional<Uuid> lastActiveProjectIdBeforePause;
    std::optional<Uuid> activeWorkspaceId;

    static TrackingStateDTO from(const TrackingState& state);
    TrackingState toDomain() const;

    friend bool operator==(const TrackingStateDTO&, const TrackingStateDTO&) = default;
};

json::Json encodeRecord(const TrackingStateDTO& dto);
TrackingStateDTO decodeRecord(const json::Json& object, std::type_identity<TrackingStateDTO>);

}  // namespace quorvel
