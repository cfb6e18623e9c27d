/*
 * Maps a workspace row to a plain value and on to the domain Workspace. The type stays raw text
 * until toWorkspace interprets it, so toJson can write back a type this build does not know. The
 * zone name is passed along without a check.
 */
#include "cloud/WorkspaceRemoteDTO.h"

#include "cloud/RowCoding.h"
#include "core/model/Calendar.h"

namespace quorvel {

WorkspaceRemoteDTO WorkspaceRemoteDTO::fromJson(const nlohmann::json& row) {
    // The default zone is set first and replaced only by a present column, so toJson writes a zone
    // even for a row that had none.
    WorkspaceRemoteDTO dto{
        .id = rows::uuidColumn(row, "id"),
        .name = rows::textColumn(row, "name"),
        .workspaceType = rows::textColumn(row, "workspace_type"),
        .timezone = std::string(kDefaultTimeZoneIdentifier),
    };
    if (const auto* zone = rows::optionalColumn(row, "timezone")) {
        dto.timezone = rows::text(*zone, "timezone");
    }
    return dto;
}

nlohmann::json WorkspaceRemoteDTO::toJson() const {
    return {{"id", id.uuidString()},
            {"name", name},
            {"workspace_type", workspaceType},
            {"timezone", timezone}};
}

Workspace WorkspaceRemoteDTO::toWorkspace() const {
    return Workspace{
        .id = id,
        .name = name,
        .workspaceType = workspaceTypeFromRaw(workspaceType),
        .timezone = timezone,
    };
}

}  // namespace quorvel
