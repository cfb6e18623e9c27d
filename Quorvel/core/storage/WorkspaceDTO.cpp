#include "core/storage/WorkspaceDTO.h"

namespace quorvel {

WorkspaceDTO WorkspaceDTO::from(const Workspace& workspace) {
    return WorkspaceDTO{workspace.id, workspace.name, rawValue(workspace.workspaceType),
                        workspace.timezone};
}

// A record without a time zone gets the default one, and saving that workspace again writes the
// default into the record.
Workspace WorkspaceDTO::toDomain() const {
    return Workspace{id, name, workspaceTypeFromRaw(workspaceType),
                     timezone.value_or(std::string(kDefaultTimeZoneIdentifier))};
}

json::Json encodeRecord(const WorkspaceDTO& dto) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(dto.id);
    object["name"] = dto.name;
    object["workspaceType"] = dto.workspaceType;
    if (dto.timezone) {
        object["timezone"] = *dto.timezone;
    }
    return object;
}

WorkspaceDTO decodeRecord(const json::Json& object, std::type_identity<WorkspaceDTO>) {
    using namespace json;
    WorkspaceDTO dto;
    dto.id = decodeUuid(required(object, "id"));
    dto.name = decodeString(required(object, "name"));
    dto.workspaceType = decodeString(required(object, "workspaceType"));
    dto.timezone = decodeOptional<std::string>(object, "timezone", decodeString);
    return dto;
}

}  // namespace quorvel
