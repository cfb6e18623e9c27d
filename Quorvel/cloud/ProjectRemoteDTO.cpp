/*
 * Maps a project between three forms: the JSON row of the backend, this DTO and the app's Project.
 * Incoming rows pass through fromJson and toProject, outgoing ones through fromProject and then
 * toJson or editableFieldsJson. The column names here must stay the same in both directions.
 */
#include "cloud/ProjectRemoteDTO.h"

#include "cloud/RowCoding.h"

namespace quorvel {

// A new column has to be added here by hand: leaving out isDefault, for example, would still
// compile and read as false.
ProjectRemoteDTO ProjectRemoteDTO::fromJson(const nlohmann::json& row) {
    return ProjectRemoteDTO{
        .id = rows::uuidColumn(row, "id"),
        .userId = rows::uuidColumn(row, "user_id"),
        .name = rows::textColumn(row, "name"),
        .colorHex = rows::textColumn(row, "color_hex"),
        .isDefault = rows::boolColumn(row, "is_default"),
        .isArchived = rows::boolColumn(row, "is_archived"),
        .customer = rows::textColumn(row, "customer"),
        .notes = rows::textColumn(row, "notes"),
        .updatedAt = rows::dateColumn(row, "updated_at"),
        .workspaceId = rows::uuidColumn(row, "workspace_id"),
    };
}

// Times are written in whole milliseconds, so a finer updatedAt may not compare equal after a
// round trip.
nlohmann::json ProjectRemoteDTO::toJson() const {
    return {
        {"id", id.uuidString()},
        {"user_id", userId.uuidString()},
        {"name", name},
        {"color_hex", colorHex},
        {"is_default", isDefault},
        {"is_archived", isArchived},
        {"customer", customer},
        {"notes", notes},
        {"updated_at", formatIsoDate(updatedAt)},
        {"workspace_id", workspaceId.uuidString()},
    };
}

// Leaves out id, user_id, is_default and workspace_id, so an update built from this cannot move a
// row to another owner or workspace.
nlohmann::json ProjectRemoteDTO::editableFieldsJson() const {
    return {
        {"name", name},   {"color_hex", colorHex},     {"customer", customer},
        {"notes", notes}, {"is_archived", isArchived}, {"updated_at", formatIsoDate(updatedAt)},
    };
}

// The owner comes from the caller and is not taken from the project; the other fields are copied
// unchanged.
ProjectRemoteDTO ProjectRemoteDTO::fromProject(const Project& project, const Uuid& userId) {
    return ProjectRemoteDTO{
        .id = project.id,
        .userId = userId,
        .name = project.name,
        .colorHex = project.colorHex,
        .isDefault = project.isDefault,
        .isArchived = project.isArchived,
        .customer = project.customer,
        .notes = project.notes,
        .updatedAt = project.updatedAt,
        .workspaceId = project.workspaceId,
    };
}

Project ProjectRemoteDTO::toProject() const {
    return Project{
        .id = id,
        .name = name,
        .colorHex = colorHex,
        .isDefault = isDefault,
        .isArchived = isArchived,
        .customer = customer,
        .notes = notes,
        .updatedAt = updatedAt,
        .workspaceId = workspaceId,
    };
}

}  // namespace quorvel
