#include "core/storage/TrackingStateDTO.h"

#include "core/model/Project.h"

namespace quorvel {

TrackingStateDTO TrackingStateDTO::from(const TrackingState& state) {
    // The values are matched to the struct's members by position. `activeProjectId` and
    // `activeEntryId` are both UUIDs, so swapping them would still compile and store the wrong
    // ids.
    return TrackingStateDTO{state.isEnabled,
                            state.lastTickDate,
                            state.wasScreenLockedAtLastTick,
                            state.activeProjectId,
                            state.activeEntryId,
                            state.activeEntryDay,
                            state.lastActiveProjectIdBeforePause,
                            state.activeWorkspaceId};
}

// A record holding just `"isEnabled": true` comes back enabled, unlocked and on the work time
// project, with its dates, entry and workspace empty.
TrackingState TrackingStateDTO::toDomain() const {
    return TrackingState{isEnabled,
                         lastTickDate,
                         wasScreenLockedAtLastTick.value_or(false),
                         activeProjectId.value_or(Project::workTimeProjectId),
                         activeEntryId,
                         activeEntryDay,
                         lastActiveProjectIdBeforePause,
                         activeWorkspaceId};
}

json::Json encodeRecord(const TrackingStateDTO& dto) {
    json::Json object = json::Json::object();
    object["isEnabled"] = dto.isEnabled;
    // An empty optional leaves its key out instead of writing a null; the same holds for the
    // fields below.
    if (dto.lastTickDate) {
        // `TrackingStateRepository` finds this key in the dumped text and replaces the value up to
        // the next comma or brace, so the encoded date must contain neither. Under another key
        // name it would fall back to encoding the whole state.
        object["lastTickDate"] = json::encodeDate(*dto.lastTickDate);
    }
    if (dto.wasScreenLockedAtLastTick) {
        object["wasScreenLockedAtLastTick"] = *dto.wasScreenLockedAtLastTick;
    }
    if (dto.activeProjectId) {
        object["activeProjectId"] = json::encodeUuid(*dto.activeProjectId);
    }
    if (dto.activeEntryId) {
        object["activeEntryId"] = json::encodeUuid(*dto.activeEntryId);
    }
    if (dto.activeEntryDay) {
        object["activeEntryDay"] = json::encodeDate(*dto.activeEntryDay);
    }
    if (dto.lastActiveProjectIdBeforePause) {
        object["lastActiveProjectIdBeforePause"] =
            json::encodeUuid(*dto.lastActiveProjectIdBeforePause);
    }
    if (dto.activeWorkspaceId) {
        object["activeWorkspaceId"] = json::encodeUuid(*dto.activeWorkspaceId);
    }
    return object;
}

TrackingStateDTO decodeRecord(const json::Json& object, std::type_identity<TrackingStateDTO>) {
    using namespace json;
    TrackingStateDTO dto;
    dto.isEnabled = decodeBool(required(object, "isEnabled"));
    dto.lastTickDate = decodeOptional<Date>(object, "lastTickDate", decodeDate);
    dto.wasScreenLockedAtLastTick =
        decodeOptional<bool>(object, "wasScreenLockedAtLastTick", decodeBool);
    dto.activeProjectId = decodeOptional<Uuid>(object, "activeProjectId", decodeUuid);
    dto.activeEntryId = decodeOptional<Uuid>(object, "activeEntryId", decodeUuid);
    dto.activeEntryDay = decodeOptional<Date>(object, "activeEntryDay", decodeDate);
    dto.lastActiveProjectIdBeforePause =
        decodeOptional<Uuid>(object, "lastActiveProjectIdBeforePause", decodeUuid);
    dto.activeWorkspaceId = decodeOptional<Uuid>(object, "activeWorkspaceId", decodeUuid);
    return dto;
}

}  // namespace quorvel
