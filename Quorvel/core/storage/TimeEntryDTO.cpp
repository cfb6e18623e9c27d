#include "core/storage/TimeEntryDTO.h"

#include "core/model/Workspace.h"

namespace quorvel {

TimeEntryDTO TimeEntryDTO::from(const TimeEntry& entry) {
    // Values go in by position; day and startTime are both Date, so swapping them would still
    // compile.
    return TimeEntryDTO{entry.id,        entry.projectId,        entry.day,  entry.startTime,
                        entry.endTime,   rawValue(entry.source), entry.note, entry.updatedAt,
                        entry.deletedAt, entry.workspaceId};
}

TimeEntry TimeEntryDTO::toDomain() const {
    // Only updatedAt and workspaceId get a default. The other optional fields stay optional,
    // because absence means something there: an entry without deletedAt is not deleted.
    return TimeEntry{id,        projectId,
                     day,       startTime,
                     endTime,   timeEntrySourceFromRaw(source),
                     note,      updatedAt.value_or(distantPast()),
                     deletedAt, workspaceId.value_or(Workspace::systemWorkspaceId)};
}

json::Json encodeRecord(const TimeEntryDTO& dto) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(dto.id);
    object["projectId"] = json::encodeUuid(dto.projectId);
    object["day"] = json::encodeDate(dto.day);
    object["startTime"] = json::encodeDate(dto.startTime);
    if (dto.endTime) {
        object["endTime"] = json::encodeDate(*dto.endTime);
    }
    object["source"] = dto.source;
    if (dto.note) {
        object["note"] = *dto.note;
    }
    if (dto.updatedAt) {
        object["updatedAt"] = json::encodeDate(*dto.updatedAt);
    }
    if (dto.deletedAt) {
        object["deletedAt"] = json::encodeDate(*dto.deletedAt);
    }
    if (dto.workspaceId) {
        object["workspaceId"] = json::encodeUuid(*dto.workspaceId);
    }
    return object;
}

TimeEntryDTO decodeRecord(const json::Json& object, std::type_identity<TimeEntryDTO>) {
    using namespace json;
    TimeEntryDTO dto;
    dto.id = decodeUuid(required(object, "id"));
    dto.projectId = decodeUuid(required(object, "projectId"));
    dto.day = decodeDate(required(object, "day"));
    dto.startTime = decodeDate(required(object, "startTime"));
    dto.endTime = decodeOptional<Date>(object, "endTime", decodeDate);
    dto.source = decodeString(required(object, "source"));
    dto.note = decodeOptional<std::string>(object, "note", decodeString);
    dto.updatedAt = decodeOptional<Date>(object, "updatedAt", decodeDate);
    dto.deletedAt = decodeOptional<Date>(object, "deletedAt", decodeDate);
    dto.workspaceId = decodeOptional<Uuid>(object, "workspaceId", decodeUuid);
    return dto;
}

}  // namespace quorvel
