#pragma once

#include <optional>
#include <string>

#include "core/model/Project.h"
#include "core/storage/JsonCoding.h"

namespace quorvel {

/// The stored form of a project; the last four fields are optional so that records written
/// before they existed still load.
struct ProjectDTO {
    Uuid id;
    std::string name;
    std::string colorHex;
    bool isDefault = false;
    bool isArchived = false;
    std::optional<std::string> customer;
    std::optional<std::string> notes;
    std::optional<Date> updatedAt;
    std::optional<Uuid> workspaceId;

    /// Every field set, so the record carries all nine keys.
    static ProjectDTO from(const Project& project);
    Project toDomain() const;

    friend bool operator==(const ProjectDTO&, const ProjectDTO&) = default;
};

json::Json encodeRecord(const ProjectDTO& dto);
ProjectDTO decodeRecord(const json::Json& object, std::type_identity<ProjectDTO>);

}  // namespace quorvel
