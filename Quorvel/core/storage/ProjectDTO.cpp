#include "core/storage/ProjectDTO.h"

#include "core/model/Workspace.h"

namespace quorvel {

ProjectDTO ProjectDTO::from(const Project& project) {
    // Values go in by position, so isDefault and isArchived, both bool, could be swapped without a
    // compile error.
    return ProjectDTO{project.id,        project.name,       project.colorHex,
                      project.isDefault, project.isArchived, project.customer,
                      project.notes,     project.updatedAt,  project.workspaceId};
}

Project ProjectDTO::toDomain() const {
    // Absent text becomes an empty string, so loading and saving a project turns a missing
    // customer into a stored empty one.
    return Project{id,
                   name,
                   colorHex,
                   isDefault,
                   isArchived,
                   customer.value_or(std::string{}),
                   notes.value_or(std::string{}),
                   updatedAt.value_or(distantPast()),
                   workspaceId.value_or(Workspace::systemWorkspaceId)};
}

json::Json encodeRecord(const ProjectDTO& dto) {
    json::Json object = json::Json::object();
    object["id"] = json::encodeUuid(dto.id);
    object["name"] = dto.name;
    object["colorHex"] = dto.colorHex;
    object["isDefault"] = dto.isDefault;
    object["isArchived"] = dto.isArchived;
    if (dto.customer) {
        object["customer"] = *dto.customer;
    }
    if (dto.notes) {
        object["notes"] = *dto.notes;
    }
    if (dto.updatedAt) {
        object["updatedAt"] = json::encodeDate(*dto.updatedAt);
    }
    if (dto.workspaceId) {
        object["workspaceId"] = json::encodeUuid(*dto.workspaceId);
    }
    return object;
}

ProjectDTO decodeRecord(const json::Json& object, std::type_identity<ProjectDTO>) {
    using namespace json;
    ProjectDTO dto;
    dto.id = decodeUuid(required(object, "id"));
    dto.name = decodeString(required(object, "name"));
    dto.colorHex = decodeString(required(object, "colorHex"));
    dto.isDefault = decodeBool(required(object, "isDefault"));
    dto.isArchived = decodeBool(required(object, "isArchived"));
    dto.customer = decodeOptional<std::string>(object, "customer", decodeString);
    dto.notes = decodeOptional<std::string>(object, "notes", decodeString);
    dto.updatedAt = decodeOptional<Date>(object, "updatedAt", decodeDate);
    dto.workspaceId = decodeOptional<Uuid>(object, "workspaceId", decodeUuid);
    return dto;
}

}  // namespace quorvel
